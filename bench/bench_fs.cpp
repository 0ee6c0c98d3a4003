// Benchmarks of the file-system layer: the directory walk, the chunked
// searches and the sparse staging write.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "internal/dirwalk/dirwalk.h"
#include "internal/fileutils/fileutils.h"
#include "internal/logger/logger.h"
#include "internal/stagingdir/stagingdir.h"

namespace {

namespace fs = std::filesystem;

// Log lines would only disturb the timings.
struct Quiet : kestrix::logiface::Logger {
  void Debug(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Error(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Info(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Warn(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
};
// A namespace-scope initialiser, so the quiet logger is set before BENCHMARK_MAIN runs a
// benchmark; the comma expression only gives the constant a value.
const bool kQuiet = (kestrix::logger::SetLogger(std::make_shared<Quiet>()), true);

// A tree of 40 x 500 empty files, made once per process and removed at exit.
const std::string& Tree() {
  static const std::string* root = [] {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // string literal pointer.
    char tmpl[] = "/tmp/kx-bench-tree-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    auto* r = new std::string(tmpl);  // outlives the exit handler
    for (int d = 0; d < 40; ++d) {
      // Spreads the 40 directories over d0 to d4 with s0 to s7 in each: d = 13 gives /d1/s5.
      std::string dir = *r + "/d" + std::to_string(d / 8) + "/s" + std::to_string(d % 8);
      fs::create_directories(dir);
      for (int f = 0; f < 500; ++f) {
        int fd = ::open((dir + "/file" + std::to_string(f) + ".txt").c_str(), O_CREAT | O_WRONLY, 0644);
        ::close(fd);
      }
    }
    // By the time the handler runs the static is set, so Tree() returns the same root and builds
    // nothing.
    std::atexit([] { fs::remove_all(Tree()); });
    return r;
  }();
  return *root;
}

void BM_Walk(benchmark::State& state) {
  // Taken before the loop, so making the 20,000 files is not timed.
  const std::string& root = Tree();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto w = kestrix::dirwalk::NewDirWalker({root}, 0, {root + "/d0/s0"}, state.range(0), {".bak"});
    auto got = (*w)->Walk();
    listed = got->size();
    benchmark::DoNotOptimize(got);
  }
  // Uses the count of the last walk for all iterations, which holds because the tree does not
  // change between them.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listed));
}
// 0: no size limit (no per-file stat); 1 MiB: one stat per file.
BENCHMARK(BM_Walk)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The fixed seed gives the same bytes in each run. They are only the letters a to z, which the
// searches below rely on to find nothing.
std::string Text(std::size_t n) {
  std::mt19937 gen(7);
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>('a' + gen() % 26);
  return s;
}

void BM_FindMatch(benchmark::State& state) {
  auto data = std::make_shared<kestrix::BytesReaderAt>(Text(32 << 20));
  // Needs a digit and dots, which Text never makes, so there is no match to end the search early
  // and the full 32 MiB count as processed.
  RE2 re("go1\\.[0-9]+\\.[0-9]+");
  for (auto _ : state) {
    kestrix::SectionReader r(data, 0, data->Size());
    benchmark::DoNotOptimize(kestrix::fileutils::FindMatch(r, re));
  }
  state.SetBytesProcessed(state.iterations() * data->Size());
}
BENCHMARK(BM_FindMatch)->Unit(benchmark::kMillisecond);

void BM_ContainsMultipleBytes(benchmark::State& state) {
  auto data = std::make_shared<kestrix::BytesReaderAt>(Text(32 << 20));
  for (auto _ : state) {
    // A new reader per iteration starts again at offset 0; the data behind it is shared, not
    // rebuilt.
    kestrix::SectionReader r(data, 0, data->Size());
    benchmark::DoNotOptimize(kestrix::fileutils::ContainsMultipleBytes(r, {"NOT-THERE-1", "NOT-THERE-2", "x.y.z"}));
  }
  state.SetBytesProcessed(state.iterations() * data->Size());
}
BENCHMARK(BM_ContainsMultipleBytes)->Unit(benchmark::kMillisecond);

void BM_SparseWrite(benchmark::State& state) {
  char tmpl[] = "/tmp/kx-bench-home-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) std::abort();
  ::setenv("HOME", tmpl, 1);
  // An Error tests true when it holds a failure. HOME already points at the temporary directory
  // here.
  if (kestrix::stagingdir::InitStagingDirectory()) std::abort();
  // Half data, half zero runs.
  std::string data = Text(8 << 20);
  // Zeroes the first 32 KiB of each 64 KiB block. 8 MiB is exactly 128 blocks, so the last fill
  // stays inside the string.
  for (std::size_t i = 0; i < data.size(); i += 65536) std::fill(data.begin() + i, data.begin() + i + 32768, '\0');
  for (auto _ : state) {
    // Starts at 0 for each iteration, since the source below moves it on to the end of the data.
    std::size_t off = 0;
    kestrix::stagingdir::ReadFn src = [&](char* b, std::size_t n) -> kestrix::Result<std::size_t> {
      // Once off reaches the size, k is 0, which tells the caller that the data has ended.
      std::size_t k = std::min(n, data.size() - off);
      std::memcpy(b, data.data() + off, k);
      off += k;
      return k;
    };
    if (kestrix::stagingdir::WriteToStagingDirectory("/var/lib/big.db", src, static_cast<std::int64_t>(data.size()), 0644)) {
      state.SkipWithError("write failed");
    }
  }
  // Counts the zero runs too, so the rate is for the file's full length.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
  (void)kestrix::stagingdir::DeleteStagingDirectory();
  fs::remove_all(tmpl);
}
BENCHMARK(BM_SparseWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
