/*
 * Identifies Windows from the values of its version key. setWindowsOSInfoFromRegistry opens the
 * key through a RegistryAccessor, reads the version numbers, then combines them with the product
 * name to choose the OS name. Both factory functions wrap a reader from windows::registry in
 * hiveRegistry, whose OpenKey wraps each key in hiveKey, so the identification code is the same
 * for hive files and the live registry.
 */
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
    ASSIGN_OR_RETURN(auto v, key_->GetIntegerValue(name));
    return v.Value;
  }
  Result<std::string> GetStringValue(const std::string& name) override {
    ASSIGN_OR_RETURN(auto v, key_->GetStringValue(name));
    return std::move(v.Value);
  }

 private:
  std::unique_ptr<windows::registry::Key> key_;
};

class hiveRegistry final : public RegistryAccessor {
 public:
  explicit hiveRegistry(std::unique_ptr<windows::registry::Registry> r) : registry_(std::move(r)) {}
  Result<std::unique_ptr<RegistryKey>> OpenKey(const std::string& path) override {
    ASSIGN_OR_RETURN(auto k, registry_->OpenKey(path));
    return std::unique_ptr<RegistryKey>(std::make_unique<hiveKey>(std::move(k)));
  }

 private:
  std::unique_ptr<windows::registry::Registry> registry_;
};

const windowsVersion kWindows11Threshold{10, 0, 22000, 0};

// Closes the key on every way out of a scope. It does not own the key, so it must be declared
// after the owning pointer and thus be destroyed first.
struct keyCloser {
  RegistryKey* key;
  ~keyCloser() { key->Close(); }
};

// All four values are required; the first that cannot be read ends the call with an error naming
// it. CurrentBuild is stored as text, unlike the other three, and is parsed here.
Result<windowsVersion> readWindowsVersion(RegistryKey& key) {
  windowsVersion v;
  auto readInt = [&](const char* name, std::uint64_t& out) -> Error {
    ASSIGN_OR_RETURN(auto r, key.GetIntegerValue(name), _ << "failed to read value for " << name);
    out = r;
    return {};
  };
  RETURN_IF_ERROR(readInt("CurrentMajorVersionNumber", v.major));
  RETURN_IF_ERROR(readInt("CurrentMinorVersionNumber", v.minor));
  ASSIGN_OR_RETURN(auto build, key.GetStringValue("CurrentBuild"), _ << "failed to read value for CurrentBuild");
  RETURN_IF_ERROR(readInt("UBR", v.ubr));
  const std::string& s = build;
  std::int64_t n = 0;
  // from_chars does not accept a leading '+', so it is stepped over.
  const char* first = s.data() + (s.starts_with('+') ? 1 : 0);
  auto [end, ec] = std::from_chars(first, s.data() + s.size(), n);
  // The whole text must be a number: an empty string, a lone "+" and "22000abc", where parsing
  // stops at the 'a', all count as invalid syntax.
  if (first == s.data() + s.size() || ec != std::errc() || end != s.data() + s.size()) {
    std::string why = ec == std::errc::result_out_of_range ? "value out of range" : "invalid syntax";
    return Errorf("failed to convert currentBuild to number: %v", Sprintf("parsing %q: %s", s, why));
  }
  v.build = static_cast<std::uint64_t>(n);
  return v;
}

}  // namespace

Result<std::shared_ptr<RegistryAccessor>> NewFileBaseRegistryAccessor(sysInfoFS& fsys, int resourceType) {
  // Positioned reads are an optional side interface of a view. A view without it and one that
  // returns no files end in the same error.
  auto* view = dynamic_cast<PositionedView*>(&fsys);
  std::shared_ptr<windows::FS> files = view ? view->PositionedFiles() : nullptr;
  if (!files) return Error::New("the target's files cannot be read at a position");
  ASSIGN_OR_RETURN(auto registry, windows::registry::NewFileBaseRegistryAccessor(std::move(files),
                                                                 static_cast<sbomclient::ResourceType>(resourceType)));
  return std::shared_ptr<RegistryAccessor>(std::make_shared<hiveRegistry>(std::move(registry)));
}

std::shared_ptr<RegistryAccessor> NewWindowsAPIRegistryAccessor() {
  return std::make_shared<hiveRegistry>(windows::registry::NewWindowsAPIRegistryAccessor());
}

std::string windowsVersion::String() const { return Sprintf("%d.%d.%d.%d", major, minor, build, ubr); }

// The first part that differs decides: 10.0.21999.5 is below 10.0.22000.0 whatever its ubr, and
// equal versions give true.
bool windowsVersion::greaterThanOrEqual(const windowsVersion& o) const {
  if (major != o.major) return major > o.major;
  if (minor != o.minor) return minor > o.minor;
  if (build != o.build) return build > o.build;
  return ubr >= o.ubr;
}

// Only the prefix is replaced: "Windows 10 Pro" at 10.0.22000.0 keeps " Pro" and becomes "Windows
// 11 Pro". Names with another beginning are returned as they are.
std::string resolveOSName(const std::string& productName, const windowsVersion& v) {
  static const std::string ten = "Windows 10";
  if (productName.starts_with(ten) && v.greaterThanOrEqual(kWindows11Threshold)) {
    return "Windows 11" + productName.substr(ten.size());
  }
  return productName;
}

Error setWindowsOSInfoFromRegistry(systemInfo& info, RegistryAccessor& registry) {
  ASSIGN_OR_RETURN(auto key, registry.OpenKey(kWindowsVersionKey), _ << "failed to open registry for key: " << kWindowsVersionKey);
  keyCloser closer{key.get()};
  auto version = readWindowsVersion(*key);
  RETURN_IF_ERROR(version) << "failed to get Windows version: " << kWindowsVersionKey;
  // Set before ProductName is read, so if that read fails, info keeps the version and codename
  // while osName is left untouched. Earlier failures change nothing in info.
  info.osVersion = version->String();
  info.osCodename = info.osVersion;
  auto product = key->GetStringValue("ProductName");
  RETURN_IF_ERROR(product) << "failed to read sub keys: ProductName";
  info.osName = resolveOSName(*product, *version);
  return {};
}

}  // namespace kestrix::systeminfo
