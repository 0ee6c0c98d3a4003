#include "internal/analyzers/packageCollectors/proglang/jar/jar.h"

#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/java/java.h"
#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/common/hash.h"
#include "internal/common/taskgroup.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

namespace {

constexpr const char* kArchiveExtensions[] = {".jar", ".par", ".war", ".ear"};

const RE2& nameVersionPattern() {
  static const RE2 re(R"(^(?P<name>.*)-(?P<version>\d+\..*)$)");
  return re;
}

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// An archive of the target opened through the artifact, closed with its last reader.
std::shared_ptr<SizedReaderAt> targetArchive(std::unique_ptr<artifacts::File> f, std::int64_t size) {
  std::shared_ptr<artifacts::File> owned(f.release(), [](artifacts::File* file) {
    if (Error e = file->Close()) logger::Warn("error closing jar file: ", e);
    delete file;
  });
  return std::make_shared<ReaderAtOf<artifacts::File>>(std::move(owned), size);
}

std::string hexSHA1(SizedReaderAt& r) {
  Hasher h(HashAlgorithm::SHA1);
  std::vector<char> buf(1 << 16);
  return [&]() -> std::string {
    for (std::int64_t off = 0; off < r.Size();) {
      auto n = r.ReadAt(buf.data(), buf.size(), off);
      if (!n.ok() || *n == 0) return "";
      h.Update(std::string_view(buf.data(), *n));
      off += static_cast<std::int64_t>(*n);
    }
    return Hex(h.Sum());
  }();
}

}  // namespace

std::string Ext(const std::string& path) {
  std::string base = strutils::Base(path);
  auto dot = base.rfind('.');
  return dot == std::string::npos ? "" : base.substr(dot);
}

bool IsArchiveName(const std::string& path) {
  std::string ext = Ext(path);
  for (const char* e : kArchiveExtensions) {
    if (ext == e) return true;
  }
  return false;
}

std::pair<std::string, std::string> NameAndVersion(const std::string& fileName) {
  std::string base = strutils::Base(fileName);
  base = base.substr(0, base.size() - Ext(base).size());
  std::string name, version;
  if (RE2::FullMatch(base, nameVersionPattern(), &name, &version)) return {name, version};
  return {base, ""};
}

PomProperties ParsePomPropertiesText(std::string_view text) {
  PomProperties out;
  for (auto line : SplitLines(text)) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    auto key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    if (key == "groupId") out.GroupId = value;
    else if (key == "artifactId") out.ArtifactId = value;
    else if (key == "version") out.Ver = value;
  }
  return out;
}

Result<std::string> StageJavaFile(ZipFile& zip, const std::string& entryName, std::int64_t limit) {
  std::string tmpl = strutils::Join(tempDir(), strutils::Base(entryName) + "XXXXXX");
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return PathError("open", tmpl, errno);
  auto copied = zip.CopyTo(fd, limit, tmpl);
  int closed = ::close(fd);
  Error err = !copied.ok() ? copied.error() : closed != 0 ? PathError("close", tmpl, errno) : Error();
  if (!err) return tmpl;
  if (::unlink(tmpl.c_str()) != 0 && errno != ENOENT) {
    logger::Warn("error removing failed staged Java file: ", PathError("remove", tmpl, errno));
  }
  return Errorf("failed to stage %s: %w", entryName, err);
}

void removeStagedFile(const std::string& stagedPath) {
  if (::unlink(stagedPath.c_str()) != 0) logger::Warn(PathError("remove", stagedPath, errno));
}

std::shared_ptr<PackageCollector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

Error PackageCollector::Init(artifacts::Artifact& artifact) {
  art = &artifact;
  return art->SubscribeTopic(kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                            const PropertyList& props) { CollectFindings(scanner, paths, props); });
}

bool PackageCollector::shouldScanNestedPomXML() const {
  auto cfg = art->GetConfig();
  return !(cfg && cfg->IsNestedPomXMLScannerDisabled);
}

std::int64_t PackageCollector::stagingLimit() const {
  auto cfg = art->GetConfig();
  return cfg && cfg->MaxReadFileBytes > 0 ? cfg->MaxReadFileBytes : config::kDefaultMaxReadFileBytes;
}

void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  if (art == nullptr || paths.empty()) return;
  Discovered d = DiscoverPackages(paths, props);
  // A record joins the archive it sits in when it is the archive's only one
  // or carries the archive's name; that archive is then reported by the
  // record, with the archive's hash. Shaded records keep to themselves.
  std::map<std::string, int> perArchive;
  for (const auto& r : d.Records) {
    if (!r.Parent.empty()) ++perArchive[r.Parent];
  }
  for (auto& r : d.Records) {
    auto it = d.Archives.find(r.Parent);
    if (r.Parent.empty() || it == d.Archives.end() || it->second.HasPomProperties()) continue;
    if (perArchive[r.Parent] == 1 || r.ArtifactId == it->second.Name) {
      r.SHA1 = it->second.SHA1;
      it->second.PomProperties = r;
    }
  }
  for (const auto& r : d.Records) CreatePomFinding(scannerName, r, props);
  for (const auto& [path, j] : d.Archives) {
    if (!j.HasPomProperties()) CreateJarFinding(scannerName, j, props);
  }
}

PackageCollector::Discovered PackageCollector::DiscoverPackages(const std::vector<std::string>& paths,
                                                                const PropertyList& props) {
  // Hashing and listing archives is most of a scan of a tree with many of
  // them; one path's work shares nothing with another's.
  std::vector<Found> parts(paths.size());
  ForEachIndex(*Context::Background(), paths.size(), TaskGroup::DefaultWidth(8), "java archive worker",
               [&](std::size_t i) { discoverOne(paths[i], props, parts[i]); });
  Discovered out;
  for (auto& part : parts) {
    for (auto& [path, j] : part.Archives) out.Archives[path] = std::move(j);
    for (auto& r : part.Records) out.Records.push_back(std::move(r));
    for (const auto& [displayPath, text] : part.Models) {
      pomxml::CollectFindingsForNestedPOMText(*art, pomxml::kCollectorName, text, props, displayPath);
    }
  }
  return out;
}

void PackageCollector::discoverOne(const std::string& path, const PropertyList& props, Found& out) {
  if (IsArchiveName(path)) {
    processJarFile(path, props, out);
  } else if (strutils::Base(path) == "pom.properties") {
    processPomFile(path, out);
  }
}

void PackageCollector::processJarFile(const std::string& path, const PropertyList& props, Found& out) {
  auto j = ParseJar(path, path);
  if (!j.ok()) {
    logger::Warn(j.error());
    return;
  }
  j->Path = path;
  out.Archives[path] = std::move(*j);
  DecomposeJar(path, path, props, 1, stagingLimit(), out);
}

void PackageCollector::processPomFile(const std::string& path, Discovered& out) {
  auto text = ReadFileOrWarn(*art, path);
  if (!text) return;
  PomProperties r = ParsePomPropertiesText(*text);
  r.Path = path;
  out.Records.push_back(std::move(r));
}

Result<std::shared_ptr<SizedReaderAt>> PackageCollector::openArchive(const std::string& openPath,
                                                                     const std::string& displayPath) {
  if (openPath != displayPath) {
    ASSIGN_OR_RETURN(auto f, FileReaderAt::Open(openPath));
    return std::shared_ptr<SizedReaderAt>(std::move(f));
  }
  ASSIGN_OR_RETURN(auto f, art->Open(openPath));
  auto st = f->Stat();
  if (!st.ok()) {
    (void)f->Close();
    return st.error();
  }
  return targetArchive(std::move(f), st->Size);
}

Result<std::unique_ptr<ZipFile>> PackageCollector::GetNestedFiles(const std::string& openPath,
                                                                  const std::string& displayPath) {
  ASSIGN_OR_RETURN(auto reader, openArchive(openPath, displayPath));
  return ZipFile::Open(std::move(reader));
}

Result<Jar> PackageCollector::ParseJar(const std::string& openPath, const std::string& displayPath) {
  ASSIGN_OR_RETURN(auto reader, openArchive(openPath, displayPath));
  Jar j;
  j.SHA1 = hexSHA1(*reader);
  if (j.SHA1.empty()) return Errorf("failed to read %s", displayPath);
  std::tie(j.Name, j.Ver) = NameAndVersion(displayPath);
  return j;
}

void PackageCollector::DecomposeJar(const std::string& openPath, const std::string& displayPath,
                                    const PropertyList& props, int depth, std::int64_t budget, Found& out) {
  auto zip = GetNestedFiles(openPath, displayPath);
  if (!zip.ok()) {
    logger::Debug(zip.error());
    return;
  }
  while (true) {
    auto next = (*zip)->Next();
    if (!next.ok()) {
      logger::Debug(next.error());
      break;
    }
    if (!next->has_value()) break;
    const ZipFile::Entry& entry = **next;
    if (entry.IsDir) continue;
    const std::string entryPath = strutils::Clean(strutils::Join(displayPath, entry.Name));
    const std::string base = strutils::Base(entry.Name);
    const bool archive = IsArchiveName(entry.Name);
    const bool record = !archive && base == "pom.properties";
    const bool model = !archive && !record && base == "pom.xml" && shouldScanNestedPomXML();
    if (!archive && !record && !model) continue;
    if (archive && depth >= kMaxNestingDepth) {
      logger::Warnf("not examining %s: archives nested more than %d levels deep", entryPath, kMaxNestingDepth);
      continue;
    }
    auto staged = StageJavaFile(**zip, entry.Name, budget);
    if (!staged.ok()) {
      logger::Warn(staged.error());
      continue;
    }
    if (archive) {
      auto j = ParseJar(*staged, entryPath);
      if (!j.ok()) {
        logger::Warn(j.error());
      } else {
        j->Path = entryPath;
        out.Archives[entryPath] = std::move(*j);
        auto size = Stat(*staged);
        DecomposeJar(*staged, entryPath, props, depth + 1, budget - (size.ok() ? size->Size : budget), out);
      }
    } else if (record) {
      auto text = artifacts::ReadHostFile(*staged);
      if (!text.ok()) {
        logger::Warn(text.error());
      } else {
        PomProperties r = ParsePomPropertiesText(*text);
        r.Path = entryPath;
        r.Parent = displayPath;
        out.Records.push_back(std::move(r));
      }
    } else {
      if (auto text = pomxml::ReadNestedPOM(*art, *staged)) out.Models.emplace_back(entryPath, std::move(*text));
    }
    removeStagedFile(*staged);
  }
  if (Error e = (*zip)->Close()) logger::Warn("error closing zip reader: ", e);
}

namespace {

void appendProperties(findings::PackageFinding& f, const std::string& path, const std::string& artifactId,
                      const std::string& version) {
  if (java::IsTransitiveDependency(path, artifactId, version)) {
    f.AppendComponentProperty({{properties::Prefixed("experimental:transitive_dependency"), "true"}});
  }
}

}  // namespace

void PackageCollector::CreateJarFinding(const std::string& scannerName, const Jar& j, const PropertyList& props) {
  Package pkg{.Name = j.Name, .Version = j.Ver};
  if (!j.SHA1.empty()) pkg.Hashes.push_back({"SHA-1", j.SHA1});
  Environment env{scannerName, collectorName, props, art};
  auto f = BuildFinding(pkg, j.Path, env);
  appendProperties(*f, j.Path, j.Name, j.Ver);
  art->PushPackageFinding({f});
}

void PackageCollector::CreatePomFinding(const std::string& scannerName, const PomProperties& r,
                                        const PropertyList& props) {
  Package pkg{.Name = r.GroupId + ":" + r.ArtifactId,
              .Version = r.Ver,
              .PurlType = "maven",
              .PurlNamespace = r.GroupId,
              .PurlName = r.ArtifactId};
  if (!r.SHA1.empty()) pkg.Hashes.push_back({"SHA-1", r.SHA1});
  Environment env{scannerName, collectorName, props, art};
  auto f = BuildFinding(pkg, r.Path, env);
  appendProperties(*f, r.Path, r.ArtifactId, r.Ver);
  art->PushPackageFinding({f});
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
