// kx_walk DIR [MAX_FILE_SIZE]: walks DIR once with the directory walker and
// prints what it listed, the time taken, the rate and the peak memory.
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "internal/dirwalk/dirwalk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kx_walk DIR [MAX_FILE_SIZE]\n");
    return 2;
  }
  const std::int64_t maxSize = argc > 2 ? std::atoll(argv[2]) : 0;
  auto w = kestrix::dirwalk::NewDirWalker({argv[1]}, 0, {}, maxSize, {});
  if (!w.ok()) {
    std::fprintf(stderr, "%s\n", w.error().Message().c_str());
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  auto got = (*w)->Walk();
  auto t1 = std::chrono::steady_clock::now();
  if (!got.ok()) {
    std::fprintf(stderr, "%s\n", got.error().Message().c_str());
    return 1;
  }
  // Count regular files apart from directories, outside the timed part.
  std::size_t files = 0;
  for (std::string_view p : got.value()) {
    struct stat st {};
    if (::lstat(std::string(p).c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
  }
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  std::printf("listed=%zu files=%zu seconds=%.3f listed_per_sec=%.0f max_rss_kib=%ld\n", got->size(), files, secs,
              static_cast<double>(got->size()) / secs, ru.ru_maxrss);
  return 0;
}
