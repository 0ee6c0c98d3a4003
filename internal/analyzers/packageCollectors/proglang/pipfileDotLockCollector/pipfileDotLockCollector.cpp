#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {

namespace jf = jsonfields;

Error Decode(const jf::Json& v, PackageInfo& out) { return jf::Object(v, jf::Key{"version", out.Version}); }

Result<PipfileLock> ParsePipfileLock(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text));
  PipfileLock lock;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"default", lock.Default}, jf::Key{"develop", lock.Develop}));
  return lock;
}

namespace {

void parseSectionData(const std::map<std::string, PackageInfo>& section, const std::string& sectionName,
                      const std::string& path, std::vector<Package>& out) {
  for (const auto& [name, info] : section) {
    if (info.Version.empty()) {
      logger::Warnf("No version information found for package '%s' in section '%s' of file '%v'", name, sectionName,
                    path);
      continue;
    }
    std::string_view version = info.Version;
    if (version.starts_with("==")) version.remove_prefix(2);
    Package p{.Name = name, .Version = std::string(version), .PurlType = "pypi"};
    p.PurlName = python::PurlName(name);
    p.DevDependency = sectionName != "default";
    out.push_back(std::move(p));
  }
}

}  // namespace

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto lock = ParsePipfileLock(*text);
  if (!lock.ok()) {
    logger::Warn(lock.error());
    return {};
  }
  std::vector<Package> out;
  parseSectionData(lock->Default, "default", path, out);
  parseSectionData(lock->Develop, "develop", path, out);
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-venv", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector
