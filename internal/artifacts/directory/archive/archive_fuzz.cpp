// libFuzzer target: any bytes as an archive. Content detection must never
// crash, and an unpack must keep every written path inside its directory
// and stop within its bound.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "internal/artifacts/directory/archive/archive.h"
#include "internal/logger/logger.h"
#include "internal/strutils/filepath.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrix::artifacts::directory::archive;

struct quiet : kestrix::logiface::Logger {
  void Debug(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Error(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Info(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
  void Warn(const kestrix::FmtArgs&, const kestrix::logiface::Caller&) override {}
};

// One private work directory per process: the input file and TMPDIR. It
// goes when the process ends normally.
struct workFolder {
  std::string path;
  ~workFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const std::string& workDir() {
  static const workFolder dir = [] {
    std::string t = (fs::temp_directory_path() / "kx-fuzz-archive-XXXXXX").string();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    fs::create_directories(t + "/tmp");
    ::setenv("TMPDIR", (t + "/tmp").c_str(), 1);
    kestrix::logger::SetLogger(std::make_shared<quiet>());
    return workFolder{t};
  }();
  return dir.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& dir = workDir();
  std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)DetectContentType(bytes);
  // Entry names as the unpacker sees them, straight through the path check.
  for (std::string_view name : {std::string_view(bytes).substr(0, 256), std::string_view(bytes)}) {
    auto [target, ok] = kestrix::strutils::SafePath(dir + "/tmp/x", name);
    if (ok && target.rfind(dir + "/tmp/x", 0) != 0) __builtin_trap();
  }
  const std::string input = dir + "/input";
  {
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  if (isArchive(input)) {
    UnpackOptions opts;
    opts.MaxTotalBytes = 8 << 20;
    auto d = unpackArchive(input, opts);
    if (d.ok()) {
      for (const auto& e : fs::recursive_directory_iterator(*d)) {
        if (e.path().string().rfind(*d + "/", 0) != 0 || e.is_symlink()) __builtin_trap();
      }
      fs::remove_all(*d);
    }
  }
  // Nothing of a failed unpack stays.
  if (!fs::is_empty(dir + "/tmp")) __builtin_trap();
  return 0;
}
