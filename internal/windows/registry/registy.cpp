/*
 * Chooses how a registry is reached and opens keys in it. On the windows platform
 * NewRegistryAccessor works out from the resource type which SOFTWARE hive files to stack and
 * builds one layered parser from them; OpenKey then wraps the parser's LayeredKey in a handle that
 * callers use through the Key interface. On other platforms the accessor refuses to open keys.
 */
#include "internal/windows/registry/registy.h"

#include <algorithm>

namespace kestrix::windows::registry {

namespace {

class layeredKeyHandle final : public Key {
 public:
  explicit layeredKeyHandle(regfparser::LayeredKey k) : key_(std::move(k)) {}
  // A handle that goes out of scope unclosed still closes its key; the closed_ flag turns this
  // into a no-op after an explicit Close.
  ~layeredKeyHandle() override { Close(); }
  void Close() override {
    if (closed_) return;
    closed_ = true;
    key_.Close();
  }
  Result<std::vector<std::string>> GetAllSubKeyNames() override { return key_.GetAllSubKeyNames(); }
  Result<TypedValue<std::uint64_t>> GetIntegerValue(const std::string& name) override { return key_.GetIntegerValue(name); }
  Result<TypedValue<std::string>> GetStringValue(const std::string& name) override { return key_.GetStringValue(name); }
  Result<TypedValue<std::vector<std::string>>> GetStringsValue(const std::string& name) override {
    return key_.GetStringsValue(name);
  }

 private:
  regfparser::LayeredKey key_;
  bool closed_ = false;
};

}  // namespace

const Error& ErrRegistryNotSupported() {
  static const Error e = Error::New("registry is not supported on this platform");
  return e;
}

const std::string& StagedHiveDir() {
  static const std::string dir = "/Hives";
  return dir;
}

Result<std::unique_ptr<Key>> fileBaseRegistryAccessor::OpenKey(const std::string& keyPath) {
  ASSIGN_OR_RETURN(auto k, parser_.OpenKey(keyPath));
  return std::unique_ptr<Key>(std::make_unique<layeredKeyHandle>(std::move(k)));
}

Result<std::unique_ptr<Key>> nopRegistryAccessor::OpenKey(const std::string&) { return ErrRegistryNotSupported(); }

Result<std::unique_ptr<Key>> windowsAPIRegistryAccessor::OpenKey(const std::string& keyPath) {
  return nopRegistryAccessor::OpenKey(keyPath);
}

std::unique_ptr<Registry> NewWindowsAPIRegistryAccessor() { return std::make_unique<windowsAPIRegistryAccessor>(); }

Result<std::unique_ptr<Registry>> NewRegistryAccessor(std::shared_ptr<FS> fs, const config::Config& cfg,
                                                      const std::string& platform) {
  if (platform == "windows") return NewFileBaseRegistryAccessor(std::move(fs), cfg.ResourceType);
  return std::unique_ptr<Registry>(std::make_unique<nopRegistryAccessor>());
}

// Any other resource type leaves files empty, so the accessor is created but finds no key. Failure
// to list the staging directory or to open a hive file fails the whole call.
Result<std::unique_ptr<Registry>> NewFileBaseRegistryAccessor(std::shared_ptr<FS> fs, sbomclient::ResourceType rt) {
  std::vector<std::string> files;
  if (rt == sbomclient::kContainerImage) {
    ASSIGN_OR_RETURN(auto staged, getLayeredHiveFiles(*fs, "SOFTWARE"));
    files = std::move(staged);
  } else if (rt == sbomclient::kVolume) {
    files = {kVolumeSoftwareHive};
  }
  ASSIGN_OR_RETURN(auto parser, regfparser::NewRegistryFileParser(std::move(fs), files));
  return std::unique_ptr<Registry>(std::make_unique<fileBaseRegistryAccessor>(std::move(parser)));
}

// For hiveName SOFTWARE it matches SOFTWARE_BASE and names ending in _SOFTWARE_DELTA; other
// entries are ignored.
Result<std::vector<std::string>> getLayeredHiveFiles(FS& fs, const std::string& hiveName) {
  const std::string& dir = StagedHiveDir();
  ASSIGN_OR_RETURN(auto entries, fs.ReadDir(dir));
  const std::string baseName = hiveName + "_BASE";
  const std::string deltaSuffix = "_" + hiveName + "_DELTA";
  std::string base;
  std::vector<std::string> deltas;
  for (const auto& e : entries) {
    if (e.Name == baseName) {
      base = dir + "/" + e.Name;
    } else if (e.Name.size() >= deltaSuffix.size() && e.Name.ends_with(deltaSuffix)) {
      deltas.push_back(dir + "/" + e.Name);
    }
  }
  // Layer indexes carry leading zeros, so text order is number order.
  std::sort(deltas.begin(), deltas.end(), std::greater<>());
  // The base goes last, wherever the directory listed it, because upper layers are consulted
  // first.
  deltas.push_back(base);
  return deltas;
}

}  // namespace kestrix::windows::registry
