// kx_fuzz_check NAME PATH...: runs the fuzz target NAME once on every file
// given, folders read recursively in name order. Fails when the target
// crashes (the test's failure) or when no input was found, so that a seed
// folder that went missing is noticed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "internal/fuzzing/driver.h"

namespace {

namespace fs = std::filesystem;

// libFuzzer's own cap on an input read from a corpus.
constexpr std::size_t kMaxInput = 1 << 20;

void collect(const fs::path& p, std::vector<fs::path>& out) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    std::vector<fs::path> here;
    for (const auto& e : fs::directory_iterator(p, ec)) here.push_back(e.path());
    std::sort(here.begin(), here.end());
    for (const auto& h : here) collect(h, out);
  } else if (fs::is_regular_file(p, ec)) {
    out.push_back(p);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kx_fuzz_check TARGET PATH...\n");
    return 2;
  }
  const kestrix::fuzzing::Target* target = nullptr;
  for (const auto& t : kestrix::fuzzing::Targets()) {
    if (std::strcmp(t.Name, argv[1]) == 0) target = &t;
  }
  if (target == nullptr) {
    std::fprintf(stderr, "no fuzz target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> inputs;
  for (int i = 2; i < argc; ++i) collect(argv[i], inputs);
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no input found\n", argv[1]);
    return 1;
  }
  // libFuzzer starts with the empty input too.
  static const std::uint8_t none = 0;
  target->Run(&none, 0);
  for (const auto& p : inputs) {
    std::ifstream in(p, std::ios::binary);
    std::string data;
    data.resize(kMaxInput);
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    std::fprintf(stderr, "%s\n", p.c_str());
    target->Run(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  }
  std::fprintf(stderr, "%s: %zu inputs\n", argv[1], inputs.size());
  return 0;
}
