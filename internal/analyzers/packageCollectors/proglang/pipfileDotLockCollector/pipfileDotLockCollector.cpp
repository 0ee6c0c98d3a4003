/*
 * Turns a Pipfile.lock into packages in two steps: ParsePipfileLock decodes the JSON into the
 * default and develop maps, then parseSectionData converts each map's entries and appends them to
 * one list. An entry is described by the first of version, git, path and file that is not empty.
 * Failure to read or decode the file yields an empty list, while an entry with none of the four
 * loses only itself.
 */
#include "internal/analyzers/packageCollectors/proglang/pipfileDotLockCollector/pipfileDotLockCollector.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector {

namespace jf = jsonfields;

// Keys not named here, such as "hashes" and "markers", are passed over. A value of the wrong type
// is an error that rejects the whole file, not just its entry.
Error Decode(const jf::Json& v, PackageInfo& out) {
  return jf::Object(v, jf::Key{"version", out.Version}, jf::Key{"git", out.Git}, jf::Key{"ref", out.Ref},
                    jf::Key{"path", out.Path}, jf::Key{"file", out.File}, jf::Key{"editable", out.Editable});
}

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
    // Must stay ahead of the version checks, or an editable entry would be reported by its path or
    // repository.
    if (info.Editable) continue;
    Package p{.Name = name, .PurlType = "pypi"};
    p.PurlName = python::PurlName(name);
    p.DevDependency = sectionName != "default";
    if (!info.Version.empty()) {
      std::string_view version = info.Version;
      // "==2.31.0" becomes "2.31.0"; a bare "1.16.0" is kept as it is.
      if (version.starts_with("==")) version.remove_prefix(2);
      p.Version = std::string(version);
    } else if (!info.Git.empty()) {
      p.Resolved = false;
      // The "@" is added only with a revision, so an entry without "ref" ends at the URL.
      p.Version = "git+" + info.Git + (info.Ref.empty() ? "" : "@" + info.Ref);
    } else if (!info.Path.empty()) {
      // A local folder or file is no PyPI release, whatever its name.
      p.Resolved = false;
      p.Version = info.Path;
      p.PurlType.clear();
      p.PurlName.clear();
    } else if (!info.File.empty()) {
      p.Resolved = false;
      p.Version = info.File;
    } else {
      logger::Warnf("No version information found for package '%s' in section '%s' of file '%v'", name, sectionName,
                    path);
      continue;
    }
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
  // A name found in both sections gives two packages, of which only the develop one is marked.
  parseSectionData(lock->Default, "default", path, out);
  parseSectionData(lock->Develop, "develop", path, out);
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-venv", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipfileDotLockCollector
