#include "internal/systeminfo/winregistry.h"

#include <charconv>

#include "internal/common/format.h"
#include "internal/windows/registry/registy.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::systeminfo {

const char* const kWindowsVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

namespace {

// The keys of the hive readers, without their type codes.
class hiveKey final : public RegistryKey {
 public:
  explicit hiveKey(std::unique_ptr<windows::registry::Key> k) : key_(std::move(k)) {}
  void Close() override { key_->Close(); }
  Result<std::uint64_t> GetIntegerValue(const std::string& name) override {
    auto v = key_->GetIntegerValue(name);
    if (!v.ok()) return v.error();
    return v->Value;
  }
  Result<std::string> GetStringValue(const std::string& name) override {
    auto v = key_->GetStringValue(name);
    if (!v.ok()) return v.error();
    return std::move(v->Value);
  }

 private:
  std::unique_ptr<windows::registry::Key> key_;
};

class hiveRegistry final : public RegistryAccessor {
 public:
  explicit hiveRegistry(std::unique_ptr<windows::registry::Registry> r) : registry_(std::move(r)) {}
  Result<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) override {
    auto k = registry_->OpenKey(path);
    if (!k.ok()) return k.error();
    return std::unique_ptr<RegistryKey>(std::make_unique<hiveKey>(std::move(*k)));
  }

 private:
  std::unique_ptr<windows::registry::Registry> registry_;
};

const windowsVersion kWindows11Threshold{10, 0, 22000, 0};

struct keyCloser {
  RegistryKey* key;
  ~keyCloser() { key->Close(); }
};

Result<windowsVersion> readWindowsVersion(RegistryKey& key) {
  windowsVersion v;
  auto readInt = [&](const char* name, std::uint64_t& out) -> Error {
    auto r = key.GetIntegerValue(name);
    if (!r.ok()) return Errorf("failed to read value for %s: %w", name, r.error());
    out = *r;
    return {};
  };
  if (auto e = readInt("CurrentMajorVersionNumber", v.major)) return e;
  if (auto e = readInt("CurrentMinorVersionNumber", v.minor)) return e;
  auto build = key.GetStringValue("CurrentBuild");
  if (!build.ok()) return Errorf("failed to read value for %s: %w", "CurrentBuild", build.error());
  if (auto e = readInt("UBR", v.ubr)) return e;
  const std::string& s = *build;
  std::int64_t n = 0;
  const char* first = s.data() + (s.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), n);
  if (first == s.data() + s.size() || ec != std::errc() || end != s.data() + s.size()) {
    std::string why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return Errorf("failed to convert currentBuild to number: %v", Sprintf("parsing %q: %s", s, why));
  }
  v.build = static_cast<std::uint64_t>(n);
  return v;
}

}  // namespace

Result<std::shared_ptr<RegistryAccessor>> NewFileBaseRegistryAccessor(sysInfoFS& fsys, int resourceType) {
  auto* view = dynamic_cast<PositionedView*>(&fsys);
  std::shared_ptr<windows::FS> files = view ? view->PositionedFiles() : nullptr;
  if (!files) return Error::New("the target's files cannot be read at a position");
  auto registry = windows::registry::NewFileBaseRegistryAccessor(std::move(files),
                                                                 static_cast<sbomclient::ResourceType>(resourceType));
  if (!registry.ok()) return registry.error();
  return std::shared_ptr<RegistryAccessor>(std::make_shared<hiveRegistry>(std::move(*registry)));
}

std::shared_ptr<RegistryAccessor> NewWindowsAPIRegistryAccessor() {
  return std::make_shared<hiveRegistry>(windows::registry::NewWindowsAPIRegistryAccessor());
}

std::string windowsVersion::String() const { return Sprintf("%d.%d.%d.%d", major, minor, build, ubr); }

bool windowsVersion::greaterThanOrEqual(const windowsVersion& o) const {
  if (major != o.major) return major > o.major;
  if (minor != o.minor) return minor > o.minor;
  if (build != o.build) return build > o.build;
  return ubr >= o.ubr;
}

std::string resolveOSName(const std::string& productName, const windowsVersion& v) {
  static const std::string ten = "Windows 10";
  if (productName.starts_with(ten) && v.greaterThanOrEqual(kWindows11Threshold)) {
    return "Windows 11" + productName.substr(ten.size());
  }
  return productName;
}

Error setWindowsOSInfoFromRegistry(systemInfo& info, RegistryAccessor& registry) {
  auto key = registry.OpenKey(kWindowsVersionKey);
  if (!key.ok()) return Errorf("failed to open registry for key: %s: %w", kWindowsVersionKey, key.error());
  keyCloser closer{key->get()};
  auto version = readWindowsVersion(**key);
  if (!version.ok()) return Errorf("failed to get Windows version: %s: %w", kWindowsVersionKey, version.error());
  info.osVersion = version->String();
  info.osCodename = info.osVersion;
  auto product = (*key)->GetStringValue("ProductName");
  if (!product.ok()) return Errorf("failed to read sub keys: %s: %w", "ProductName", product.error());
  info.osName = resolveOSName(*product, *version);
  return {};
}

}  // namespace kestrix::systeminfo
