#pragma once
// Operating-system facts of a scan target.
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "internal/common/fs.h"
#include "internal/common/result.h"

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
};

}  // namespace kestrix::systeminfo
