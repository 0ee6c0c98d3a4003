#pragma once
// Version information of Windows PE files in a scan target.
#include <memory>
#include <string>
#include <type_traits>

#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/windows/fsview.h"
#include "internal/windows/persrc/versioninfo/versioninfo.h"
#include "internal/windows/bytes.h"

namespace kestrix::windows::persrc {

using versioninfo::FixedFileInfo;
using versioninfo::VersionInfo;

// The target as the version readers see it.
class FSWithConfigReader {
 public:
  virtual ~FSWithConfigReader() = default;
  virtual std::shared_ptr<const config::Config> GetConfig() const = 0;
  virtual Result<std::unique_ptr<File>> Open(const std::string& path) = 0;
};

// The text form of the resource path of version information: type 16,
// name 1.
const std::string& VersionPathPrefix();

Result<VersionInfo> ParseVersionInfoFromBinary(ReaderAt& file);
// Opens path through the target and closes it on every way out.
Result<VersionInfo> GetVersionInfo(FSWithConfigReader& target, const std::string& path);
Result<std::string> ParseProductVersion(FSWithConfigReader& target, const std::string& path);
Result<std::string> ParseFileVersion(FSWithConfigReader& target, const std::string& path);

namespace detail {

template <class V>
class ConfigReaderAdapter final : public FSWithConfigReader {
 public:
  explicit ConfigReaderAdapter(V* v) : v_(v), files_(ViewOf(*v)) {}
  std::shared_ptr<const config::Config> GetConfig() const override { return v_->GetConfig(); }
  Result<std::unique_ptr<File>> Open(const std::string& path) override { return files_->Open(path); }

 private:
  V* v_;
  std::shared_ptr<FS> files_;
};

}  // namespace detail

// Adapts a target (an artifact) with GetConfig, Open and ReadDir; the target
// must outlive the adapter.
template <class V>
std::unique_ptr<FSWithConfigReader> ConfigReaderOf(V& v) {
  return std::make_unique<detail::ConfigReaderAdapter<V>>(&v);
}

}  // namespace kestrix::windows::persrc
