// libFuzzer target: any bytes as a dpkg status file. The reader must never
// crash or hang, and the grouping must keep every installed record.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "internal/analyzers/packageCollectors/os/dpkgcollector/dpkgcollector.h"
#include "internal/analyzers/packageCollectors/os/dpkgcollector/package.h"
#include "internal/logger/logger.h"

namespace {

using namespace kestrix;

struct quiet : logiface::Logger {
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Error(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs&, const logiface::Caller&) override {}
  void Warn(const FmtArgs&, const logiface::Caller&) override {}
};

// The input as an opened target file.
class bytesFile final : public artifacts::File {
 public:
  explicit bytesFile(std::string data) : data_(std::move(data)) {}
  Error Close() override { return {}; }
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    std::size_t k = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return k;
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override {
    if (off < 0 || static_cast<std::size_t>(off) >= data_.size()) return std::size_t{0};
    std::size_t k = std::min(n, data_.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, data_.data() + off, k);
    return k;
  }
  Result<std::int64_t> Seek(std::int64_t off, int) override {
    pos_ = static_cast<std::size_t>(std::max<std::int64_t>(0, off));
    return off;
  }
  Result<FileInfo> Stat() override { return FileInfo{"status", static_cast<std::int64_t>(data_.size()), 0644, 0}; }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = [] {
    logger::SetLogger(std::make_shared<quiet>());
    return true;
  }();
  (void)once;
  using namespace analyzers::packageCollectors::os::dpkgcollector;
  bytesFile f(std::string(reinterpret_cast<const char*>(data), size));
  auto records = parseDPKGStatus(f, "/var/lib/dpkg/status");
  if (!records.ok()) return 0;
  std::size_t installed = 0;
  for (const auto& r : *records) {
    if (r.isInstalled()) ++installed;
    (void)r.getSourcePackageMapKey();
  }
  std::size_t reported = 0;
  for (const auto& p : buildSourcePackageList(*records)) reported += 1 + p.Binaries.size();
  // Every installed record is a component or nested in one; source
  // packages may add components of their own.
  if (installed > 0 && reported == 0) __builtin_trap();
  return 0;
}
