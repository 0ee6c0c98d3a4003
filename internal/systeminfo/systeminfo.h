#pragma once
// Operating-system facts of a scan target.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/common/fs.h"
#include "internal/common/result.h"
#include "internal/windows/fsview.h"

namespace kestrix::systeminfo {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  virtual std::string GetCPUArch() const = 0;
  virtual std::string GetHostname() const = 0;
  virtual std::string GetKernelName() const = 0;
  virtual std::string GetKernelVersion() const = 0;
  virtual std::string GetOSCodeName() const = 0;
  virtual std::string GetOSID() const = 0;
  virtual std::string GetOSName() const = 0;
  virtual std::string GetOSVersion() const = 0;
  virtual std::string GetPlatform() const = 0;
};

struct systemInfo {
  std::string osName, osVersion, osCodename, osID, kernel, kernelVersion, arch, hostname, platform;
};

class DefaultSystemInfo : public SystemInfo {
 public:
  explicit DefaultSystemInfo(std::shared_ptr<systemInfo> rec = std::make_shared<systemInfo>()) : rec_(std::move(rec)) {}
  std::string GetCPUArch() const override { return rec_->arch; }
  std::string GetHostname() const override { return rec_->hostname; }
  std::string GetKernelName() const override { return rec_->kernel; }
  std::string GetKernelVersion() const override { return rec_->kernelVersion; }
  std::string GetOSCodeName() const override { return rec_->osCodename; }
  std::string GetOSID() const override { return rec_->osID; }
  std::string GetOSName() const override { return rec_->osName; }
  std::string GetOSVersion() const override { return rec_->osVersion; }
  std::string GetPlatform() const override { return rec_->platform; }
  void SetOSName(std::string v) { rec_->osName = std::move(v); }
  void SetOSVersion(std::string v) { rec_->osVersion = std::move(v); }
  void SetOSCodename(std::string v) { rec_->osCodename = std::move(v); }
  void SetOSID(std::string v) { rec_->osID = std::move(v); }
  void SetKernel(std::string v) { rec_->kernel = std::move(v); }
  void SetKernelVersion(std::string v) { rec_->kernelVersion = std::move(v); }
  void SetCPUArch(std::string v) { rec_->arch = std::move(v); }
  void SetHostname(std::string v) { rec_->hostname = std::move(v); }
  void SetPlatform(std::string v) { rec_->platform = std::move(v); }
  const std::shared_ptr<systemInfo>& record() const { return rec_; }

 private:
  std::shared_ptr<systemInfo> rec_;
};

// All nine facts "unknown".
std::shared_ptr<DefaultSystemInfo> NewDefaultSystemInfo();
std::shared_ptr<SystemInfo> InitNopSystemInfo();

// The view of a target's files that identification reads through; paths
// begin with "/". A missing file gives an error for which Is(ErrNotExist()) holds.
class sysInfoFS {
 public:
  virtual ~sysInfoFS() = default;
  virtual Result<std::unique_ptr<std::istream>> Open(const std::string& path) = 0;
  virtual Result<std::vector<DirEntry>> ReadDir(const std::string& path) = 0;
  virtual Result<std::string> ReadFile(const std::string& path) = 0;
  virtual Result<FileInfo> Stat(const std::string& path) = 0;
  // A file that identification reads whole (release files): at most
  // kMaxIdentificationFileBytes; a larger one is skipped with a warning and
  // gives no content. Views that can stop reading at the bound do so.
  virtual Result<std::string> ReadSmallFile(const std::string& path);
};

inline constexpr std::int64_t kMaxIdentificationFileBytes = 1 << 20;

// Offered by a view that can resolve symbolic links the way the target
// itself would, staying inside it; NixOS profiles are chains of links.
class SymlinkResolver {
 public:
  virtual ~SymlinkResolver() = default;
  // The path with every link resolved, as a target path beginning with "/".
  virtual Result<std::string> EvalSymlinks(const std::string& path) = 0;
};

// Offered by every view made with ViewOf: the same target files with reads
// at any position, as the registry hive reader needs them. Null when the
// adapted files cannot be read at a position.
class PositionedView {
 public:
  virtual ~PositionedView() = default;
  virtual std::shared_ptr<windows::FS> PositionedFiles() = 0;
};

// Host identification: the builder for the system the program runs on,
// reading release files through fsys. Fails only for an unsupported system.
Result<std::shared_ptr<SystemInfo>> InitSystemInfoForLocalhost(sysInfoFS& fsys);

// Image and volume identification; never fail (all "unknown" when nothing fits).
std::shared_ptr<SystemInfo> InitSystemInfoForContainerImage(sysInfoFS& fsys, bool enableScratchHeuristics);
std::shared_ptr<SystemInfo> InitVolumeSystemInfo(sysInfoFS& fsys);

// One scratch signal: it holds when none of its paths exists.
struct ScratchSignal {
  std::string Key;
  std::vector<std::string> Paths;
};
const std::vector<ScratchSignal>& ScratchSignals();

using statFunc = std::function<Result<FileInfo>(const std::string&)>;
// The keys of the signals that hold, in table order.
std::vector<std::string> matchedScratchSignals(const statFunc& stat);
std::vector<std::string> matchedScratchSignals(sysInfoFS& fsys);
// Two or more signals hold.
bool isScratch(sysInfoFS& fsys);

// Hardened base images.
bool IsDHI(const std::string& osID);
std::string GetHardenedVendor(const std::string& osID, const std::string& osName);
std::string NormalizeHardenedOSName(const std::string& osID, const std::string& osName);

namespace detail {

// An istream over a target file with Read(buf, n) -> Result<size_t> and Close().
template <class F>
class fileStream final : public std::istream {
 public:
  explicit fileStream(std::unique_ptr<F> f) : std::istream(nullptr), buf_(std::move(f)) { rdbuf(&buf_); }

 private:
  class buffer final : public std::streambuf {
   public:
    explicit buffer(std::unique_ptr<F> f) : f_(std::move(f)) {}
    ~buffer() override {
      if (f_) (void)f_->Close();
    }

   protected:
    int_type underflow() override {
      auto n = f_->Read(data_, sizeof data_);
      if (!n.ok() || *n == 0) return traits_type::eof();
      setg(data_, data_, data_ + *n);
      return traits_type::to_int_type(data_[0]);
    }

   private:
    std::unique_ptr<F> f_;
    char data_[8192];
  };
  buffer buf_;
};

// V reads a file whole up to a bound of bytes.
template <class V>
concept hasCappedReads = requires(V& v, const std::string& p) {
  { v.ReadFileCapped(p, std::int64_t{1}) };
};

// V's opened files have ReadAt, Stat and Close.
template <class V>
concept hasPositionedFiles = requires(V& v, const std::string& p, char* b) {
  (*v.Open(p))->ReadAt(b, std::size_t{1}, std::int64_t{0});
  (*v.Open(p))->Stat();
  (*v.Open(p))->Close();
};

template <class V>
class viewAdapter : public sysInfoFS, public PositionedView {
 public:
  explicit viewAdapter(V* v) : v_(v) {}
  Result<std::unique_ptr<std::istream>> Open(const std::string& path) override {
    ASSIGN_OR_RETURN(auto r, v_->Open(path));
    using F = typename std::remove_reference_t<decltype(r)>::element_type;
    if constexpr (std::is_base_of_v<std::istream, F>) {
      return std::unique_ptr<std::istream>(std::move(r));
    } else {
      return std::unique_ptr<std::istream>(std::make_unique<fileStream<F>>(std::move(r)));
    }
  }
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return v_->ReadDir(path); }
  Result<std::string> ReadFile(const std::string& path) override { return v_->ReadFile(path); }
  Result<FileInfo> Stat(const std::string& path) override { return v_->Stat(path); }
  Result<std::string> ReadSmallFile(const std::string& path) override {
    if constexpr (hasCappedReads<V>) {
      return v_->ReadFileCapped(path, kMaxIdentificationFileBytes);
    } else {
      return sysInfoFS::ReadSmallFile(path);
    }
  }
  std::shared_ptr<windows::FS> PositionedFiles() override {
    if constexpr (hasPositionedFiles<V>) {
      return windows::ViewOf(*v_);
    } else {
      return nullptr;
    }
  }

 protected:
  V* v_;
};

template <class V>
class resolvingViewAdapter final : public viewAdapter<V>, public SymlinkResolver {
 public:
  using viewAdapter<V>::viewAdapter;
  Result<std::string> EvalSymlinks(const std::string& path) override { return this->v_->EvalSymlinks(path); }
};

}  // namespace detail

// A sysInfoFS over v (which must outlive it): V has Open, ReadDir, ReadFile
// and Stat with the results above, Open giving a file with Read and Close.
// When V also has EvalSymlinks(path), the view is a SymlinkResolver too;
// when V's files also have ReadAt and Stat, PositionedFiles gives them.
template <class V>
std::shared_ptr<sysInfoFS> ViewOf(V& v) {
  if constexpr (requires(V& x, const std::string& p) { x.EvalSymlinks(p); }) {
    return std::make_shared<detail::resolvingViewAdapter<V>>(&v);
  } else {
    return std::make_shared<detail::viewAdapter<V>>(&v);
  }
}

}  // namespace kestrix::systeminfo
