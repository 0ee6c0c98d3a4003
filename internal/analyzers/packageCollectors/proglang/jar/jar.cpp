/*
 * Finds Java packages in archives and in pom.properties files, including archives packed inside
 * other archives. Each path of an event is examined by a worker that fills its own result: it
 * hashes the archive, walks its entries, stages the interesting ones as temporary files and
 * descends into nested archives. One budget of entries and bytes is shared by all workers and
 * bounds the unpacking. When they are done, the results are merged in path order, records are
 * matched with the archives they sit in, and each archive is reported either by its record or by
 * its file name.
 */
#include "internal/analyzers/packageCollectors/proglang/jar/jar.h"

#include <re2/re2.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/java/java.h"
#include "internal/analyzers/packageCollectors/proglang/pomxml/pomxml.h"
#include "internal/analyzers/scancontext.h"
#include "internal/artifacts/directory/archive/archive.h"
#include "internal/artifacts/artifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/common/fs.h"
#include "internal/common/hash.h"
#include "internal/common/taskgroup.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/stagingdir/leftovers.h"
#include "internal/strutils/filepath.h"
#include "internal/termination/termination.h"

namespace kestrix::analyzers::packageCollectors::proglang::jar {

namespace {

// Compared with case, so "App.JAR" does not count as an archive.
constexpr const char* kArchiveExtensions[] = {".jar", ".par", ".war", ".ear"};

const RE2& nameVersionPattern() {
  static const RE2 re(R"(^(?P<name>.*)-(?P<version>\d+\..*)$)");
  return re;
}


// An archive of the target opened through the artifact, closed with its last reader.
std::shared_ptr<SizedReaderAt> targetArchive(std::unique_ptr<artifacts::File> f, std::int64_t size) {
  // The deleter closes the file itself so that a close error can be logged; it runs once no reader
  // holds the archive any more.
  std::shared_ptr<artifacts::File> owned(f.release(), [](artifacts::File* file) {
    if (Error e = file->Close()) logger::Warn("error closing jar file: ", e);
    delete file;
  });
  return std::make_shared<ReaderAtOf<artifacts::File>>(std::move(owned), size);
}

// Reads in 64 KiB pieces, so memory use does not depend on the archive's size. A failed or
// early-ending read gives an empty string, which ParseJar turns into an error.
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

// The name part is greedy, so the split falls at the last "-" that is followed by digits and a
// dot: "lib-core-1.4.2.jar" gives "lib-core" and "1.4.2". Without such a dash the whole base name
// is the name and the version stays empty.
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
    // Only the first "=" separates, so a value may contain more of them. A key that appears again
    // replaces the earlier value.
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

bool StagingBudget::TakeEntry() {
  // fetch_sub returns the count before the subtraction: with 2 left, two calls succeed and the
  // third sees 0. The count then stays at or below zero, so later calls from any worker are
  // refused too.
  if (entriesLeft_.fetch_sub(1) > 0) return true;
  entriesPassed_ = true;
  return false;
}

// A refused request is still deducted: with 10 left, taking 8 succeeds and leaves 2, then taking 3
// fails and leaves -1. After that, even small requests fail.
bool StagingBudget::TakeBytes(std::int64_t n) { return bytesLeft_.fetch_sub(n) >= n; }

std::string StagingBudget::Passed() const {
  return entriesPassed_ ? Sprintf("%d entries opened", entries_) : Sprintf("%d bytes staged", bytes_);
}

// The free space is that of the directory the files are staged in, or -1 when it cannot be
// determined. The entry bound is one per 100 bytes of archive, so 1,000,000,000 bytes allow
// 10,000,000 entries, but never less than the fixed minimum.
StagingBudget StagingBudgetFor(std::int64_t totalArchiveBytes) {
  struct statvfs vfs {};
  const std::int64_t free = ::statvfs(stagingdir::TempDir().c_str(), &vfs) == 0
                                ? static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize)
                                : -1;
  return StagingBudget(artifacts::directory::archive::UnpackBound(totalArchiveBytes, free),
                       std::max(kMinStagedEntries, totalArchiveBytes / 100));
}

// Copies the zip's current entry into a new temporary file and returns its path. On success the
// caller owns the file and must hand it to removeStagedFile; on failure it is removed here. The
// cause stays wrapped in the returned error, because DecomposeJar tells a refused budget and a
// passed limit from other failures.
Result<std::string> StageJavaFile(ZipFile& zip, const std::string& entryName, std::int64_t limit, const Context& ctx,
                                  StagingBudget* budget) {
  RETURN_IF_ERROR(ctx.Err());
  // Only the last element of the entry name is used, so directories in it do not shape the staging
  // path. mkstemp replaces the X's in place, after which tmpl holds the real path.
  std::string tmpl = strutils::Join(stagingdir::TempDir(), stagingdir::TempEntryName(strutils::Base(entryName)) + "XXXXXX");
  int fd = -1;
  // Made under the clean-up list's lock: a run that ends removes it, and
  // once it has ended nothing more is made.
  auto made = termination::CreateDir(ctx, [&]() -> Result<std::string> {
    fd = ::mkstemp(tmpl.data());
    if (fd < 0) return PathError("open", tmpl, errno);
    return tmpl;
  });
  RETURN_IF_ERROR(made);
  ZipFile::TakeFunc take;
  if (budget != nullptr) take = [budget](std::int64_t n) { return budget->TakeBytes(n); };
  auto copied = zip.CopyTo(fd, limit, tmpl, ctx, take);
  int closed = ::close(fd);
  // The copy error comes first. A failed close counts as well, since a write error may show up
  // only there.
  Error err = !copied.ok() ? copied.error() : closed != 0 ? PathError("close", tmpl, errno) : Error();
  if (!err) return tmpl;
  if (::unlink(tmpl.c_str()) != 0 && errno != ENOENT) {
    logger::Warn("error removing failed staged Java file: ", PathError("remove", tmpl, errno));
  }
  // Taken off the clean-up list, since the path is no longer this run's to delete.
  if (termination::Cleanup* c = termination::CleanupOf(ctx)) c->Unregister(tmpl);
  return Errorf("failed to stage %s: %w", entryName, err);
}

void removeStagedFile(const std::string& stagedPath, const Context& ctx) {
  // A run that ended may have removed it already.
  if (::unlink(stagedPath.c_str()) != 0 && !(errno == ENOENT && ctx.Done())) {
    logger::Warn(PathError("remove", stagedPath, errno));
  }
  if (termination::Cleanup* c = termination::CleanupOf(ctx)) c->Unregister(stagedPath);
}

std::shared_ptr<PackageCollector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

// The artifact is kept as a plain pointer and the callback captures this, so both must outlive the
// subscription. The pointer is set before subscribing because the callback uses it.
Error PackageCollector::Init(artifacts::Artifact& artifact) {
  art = &artifact;
  return art->SubscribeTopic(kTopic, [this](const std::string& scanner, const std::vector<std::string>& paths,
                                            const PropertyList& props) { CollectFindings(scanner, paths, props); });
}

bool PackageCollector::shouldScanNestedPomXML() const {
  auto cfg = art->GetConfig();
  return !(cfg && cfg->IsNestedPomXMLScannerDisabled);
}

// A missing configuration or a limit of zero or less falls back to the default.
std::int64_t PackageCollector::stagingLimit() const {
  auto cfg = art->GetConfig();
  return cfg && cfg->MaxReadFileBytes > 0 ? cfg->MaxReadFileBytes : config::kDefaultMaxReadFileBytes;
}

// Discovery finishes before anything is matched, because whether a record speaks for its archive
// depends on how many others sit beside it.
void PackageCollector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                       const PropertyList& props) {
  if (art == nullptr || paths.empty()) return;
  Discovered d = DiscoverPackages(paths, props);
  // A record that names no artifact describes no package (an empty file):
  // it would be listed as ":" and take the place of its archive.
  std::erase_if(d.Records, [](const PomProperties& r) {
    if (!r.ArtifactId.empty()) return false;
    logger::Debugf("%s names no artifactId: not a package", r.Path);
    return true;
  });
  // A record joins the archive it sits in when it is the archive's only one
  // or carries the archive's name; that archive is then reported by the
  // record, with the archive's hash. Shaded records keep to themselves.
  std::map<std::string, int> perArchive;
  // Counted after the records without an artifactId are gone, so an empty one next to a good one
  // does not keep the good one from being the only one.
  for (const auto& r : d.Records) {
    if (!r.Parent.empty()) ++perArchive[r.Parent];
  }
  for (auto& r : d.Records) {
    auto it = d.Archives.find(r.Parent);
    if (r.Parent.empty() || it == d.Archives.end() || it->second.HasPomProperties()) continue;
    // With records "app" and "util" in app.war the count is 2, so only "app" joins the archive;
    // "util" is reported without a hash. The first match wins, as an archive that has its record
    // is skipped above.
    if (perArchive[r.Parent] == 1 || r.ArtifactId == it->second.Name) {
      // Set on the record in the list, not just on the copy, because the loop below reports from
      // the list.
      r.SHA1 = it->second.SHA1;
      it->second.PomProperties = r;
    }
  }
  for (const auto& r : d.Records) CreatePomFinding(scannerName, r, props);
  // Archives with a joined record are left out here, or they would be reported twice.
  for (const auto& [path, j] : d.Archives) {
    if (!j.HasPomProperties()) CreateJarFinding(scannerName, j, props);
  }
}

PackageCollector::Discovered PackageCollector::DiscoverPackages(const std::vector<std::string>& paths,
                                                                const PropertyList& props) {
  const Context& ctx = ScanContext();
  // One budget for every archive of the event, sized by all of them.
  std::int64_t total = 0;
  // Only the archives named by the event count; nested ones have no size of their own yet.
  for (const auto& p : paths) {
    if (!IsArchiveName(p)) continue;
    if (auto st = art->Stat(p); st.ok() && st->Size > 0) total += st->Size;
  }
  StagingBudget rule = StagingBudgetFor(total);
  // Bounds set on the collector take precedence over the computed ones, each separately.
  StagingBudget budget(boundBytes_ > 0 ? boundBytes_ : rule.Bytes(), boundEntries_ > 0 ? boundEntries_ : rule.Entries());
  // Hashing and listing archives is most of a scan of a tree with many of
  // them; one path's work shares nothing with another's but the budget.
  std::vector<Found> parts(paths.size());
  // Each worker writes only to its own slot, so the results need no lock.
  ForEachIndex(ctx, paths.size(), TaskGroup::DefaultWidth(8), "java archive worker", [&](std::size_t i) {
    discoverOne(paths[i], props, Walk{ctx, budget, paths[i]}, parts[i]);
  });
  // Merged in the order of the paths, so the outcome does not depend on which worker finished
  // first. The POM texts found in archives are also handled here, after the workers, and not
  // inside them.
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

void PackageCollector::discoverOne(const std::string& path, const PropertyList& props, const Walk& w, Found& out) {
  if (w.ctx.Done()) return;
  if (IsArchiveName(path)) {
    processJarFile(path, props, w, out);
  } else if (strutils::Base(path) == "pom.properties") {
    processPomFile(path, out);
  }
}

void PackageCollector::processJarFile(const std::string& path, const PropertyList& props, const Walk& w,
                                      Found& out) {
  auto j = ParseJar(path, path);
  if (!j.ok()) {
    logger::Warn(j.error());
    return;
  }
  j->Path = path;
  // Stored before the entries are walked, so an archive that can be hashed but not listed is still
  // reported by its file name.
  out.Archives[path] = std::move(*j);
  DecomposeJar(path, path, props, 1, w, out);
}

// The flag belongs to the outer archive and is passed down through all nesting levels, so each
// loop on the way up stops and the warning appears once per outer archive.
void PackageCollector::cut(const Walk& w, Found& out) {
  if (out.Cut) return;
  out.Cut = true;
  logger::Warnf("not examining the rest of %s: its nested archives passed %s, the bound for this scan", w.outer,
                w.budget.Passed());
}

void PackageCollector::processPomFile(const std::string& path, Discovered& out) {
  auto text = ReadFileOrWarn(*art, path);
  if (!text) return;
  PomProperties r = ParsePomPropertiesText(*text);
  r.Path = path;
  out.Records.push_back(std::move(r));
}

// Equal paths mean an archive of the target, opened through the artifact. Different paths mean a
// staged copy, opened directly on the host, with displayPath saying where it came from.
Result<std::shared_ptr<SizedReaderAt>> PackageCollector::openArchive(const std::string& openPath,
                                                                     const std::string& displayPath) {
  if (openPath != displayPath) {
    ASSIGN_OR_RETURN(auto f, FileReaderAt::Open(openPath));
    return std::shared_ptr<SizedReaderAt>(std::move(f));
  }
  ASSIGN_OR_RETURN(auto f, art->Open(openPath));
  auto st = f->Stat();
  // No reader owns the file yet, so it has to be closed by hand here.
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
  // Taken from the display path, since a staged copy has a temporary name.
  std::tie(j.Name, j.Ver) = NameAndVersion(displayPath);
  return j;
}

// Walks one archive and calls itself for the archives inside, with the outermost at depth 1. Bytes
// are read from openPath, while findings and messages use displayPath. An archive that cannot be
// opened as a zip is only noted at debug level.
void PackageCollector::DecomposeJar(const std::string& openPath, const std::string& displayPath,
                                    const PropertyList& props, int depth, const Walk& w, Found& out) {
  auto zip = GetNestedFiles(openPath, displayPath);
  if (!zip.ok()) {
    logger::Debug(zip.error());
    return;
  }
  const std::int64_t limit = stagingLimit();
  // A record or a model is read whole into memory, so it keeps to the read
  // cap; a nested archive is staged and read in pieces.
  const artifacts::ReadCap textCap = artifacts::ReadCapOf(art->GetConfig().get());
  const std::int64_t textLimit = textCap.Bytes > 0 ? textCap.Bytes : limit;
  auto skipText = [&](const std::string& entryName, std::int64_t size) {
    if (size >= 0) {
      logger::Warnf("skipping %q in %s: size %d bytes exceeds the read cap (%d bytes); --max-read-file-size sets it",
                    entryName, displayPath, size, textLimit);
    } else {
      logger::Warnf("skipping %q in %s: it inflates past the read cap (%d bytes); --max-read-file-size sets it",
                    entryName, displayPath, textLimit);
    }
  };
  while (!out.Cut && !w.ctx.Done()) {
    auto next = (*zip)->Next();
    // A broken listing ends this archive's walk, but what was found before it is kept.
    if (!next.ok()) {
      logger::Debug(next.error());
      break;
    }
    if (!next->has_value()) break;
    const ZipFile::Entry& entry = **next;
    if (entry.IsDir) continue;
    // For display and as the key of a nested archive: "lib/b.jar" in "/app/a.war" becomes
    // "/app/a.war/lib/b.jar".
    const std::string entryPath = strutils::Clean(strutils::Join(displayPath, entry.Name));
    const std::string base = strutils::Base(entry.Name);
    const bool archive = IsArchiveName(entry.Name);
    const bool record = !archive && base == "pom.properties";
    const bool model = !archive && !record && base == "pom.xml" && shouldScanNestedPomXML();
    if (!archive && !record && !model) continue;
    // Only nested archives stop at the depth limit; records and models on the same level are still
    // read.
    if (archive && depth >= kMaxNestingDepth) {
      logger::Warnf("not examining %s: archives nested more than %d levels deep", entryPath, kMaxNestingDepth);
      continue;
    }
    // Judged by the declared size first, which saves staging the entry. The copy below enforces
    // the same limit on the real bytes.
    if (!archive && entry.Size > textLimit) {
      skipText(entry.Name, entry.Size);
      continue;
    }
    // Taken after the filters above, so only entries about to be staged use up the budget.
    if (!w.budget.TakeEntry()) {
      cut(w, out);
      break;
    }
    auto staged = StageJavaFile(**zip, entry.Name, archive ? limit : textLimit, w.ctx, &w.budget);
    if (!staged.ok()) {
      // The byte budget refused the copy. It is shared and stays used up, so the rest of the outer
      // archive is given up.
      if (staged.error().Is(ErrCopyRefused())) {
        cut(w, out);
        break;
      }
      // A run that ends says so itself.
      if (w.ctx.Done()) break;
      if (!archive && staged.error().Is(ErrPastLimit())) {
        // The declared size understated it.
        skipText(entry.Name, -1);
      } else {
        logger::Warn(staged.error());
      }
      continue;
    }
    if (archive) {
      auto j = ParseJar(*staged, entryPath);
      if (!j.ok()) {
        if (!w.ctx.Done()) logger::Warn(j.error());
      } else {
        j->Path = entryPath;
        out.Archives[entryPath] = std::move(*j);
        // The staged copy must remain on disk until this call returns, as the walk reads from it.
        DecomposeJar(*staged, entryPath, props, depth + 1, w, out);
      }
    } else if (record) {
      auto text = artifacts::ReadHostFile(*staged);
      if (!text.ok()) {
        logger::Warn(text.error());
      } else {
        PomProperties r = ParsePomPropertiesText(*text);
        r.Path = entryPath;
        // The same key as the enclosing archive has in Archives, which is how CollectFindings
        // matches the two.
        r.Parent = displayPath;
        out.Records.push_back(std::move(r));
      }
    } else {
      if (auto text = pomxml::ReadNestedPOM(*art, *staged)) out.Models.emplace_back(entryPath, std::move(*text));
    }
    // Reached after reading failures as well, so each level holds at most one staged file at a
    // time.
    removeStagedFile(*staged, w.ctx);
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

// Reports an archive by what its file name says, with the hash of its bytes.
void PackageCollector::CreateJarFinding(const std::string& scannerName, const Jar& j, const PropertyList& props) {
  Package pkg{.Name = j.Name, .Version = j.Ver};
  if (!j.SHA1.empty()) pkg.Hashes.push_back({"SHA-1", j.SHA1});
  Environment env{scannerName, collectorName, props, art};
  auto f = BuildFinding(pkg, j.Path, env);
  appendProperties(*f, j.Path, j.Name, j.Ver);
  art->PushPackageFinding({f});
}

// The display name joins both coordinates, as in "com.example:lib", while the package URL gets
// them separately. A hash is present only if the record was joined to its archive.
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
  // The artifactId alone is passed here, not the joined name.
  appendProperties(*f, r.Path, r.ArtifactId, r.Ver);
  art->PushPackageFinding({f});
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::jar
