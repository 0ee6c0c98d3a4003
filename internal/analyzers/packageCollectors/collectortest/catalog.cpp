/*
 * Runs a collector against a fixture tree and compares what it reported with the expectations of a
 * Case. ExpectCatalog prepares the folder and the target, initialises the collector, then either
 * publishes the event itself or lets a file scanner do so, with the log captured meanwhile.
 * Checker then reduces each package finding to a plain Finding, testing and removing the source
 * and event properties on the way. Dockerfile and certificate findings are compared last. Most
 * mismatches are non-fatal failures, so one run can show several of them.
 */
#include "internal/analyzers/packageCollectors/collectortest/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "internal/packageurl/packageurl.h"
#include "internal/strutils/filepath.h"
#include "internal/testutil/files.h"

namespace kestrix::analyzers::packageCollectors::collectortest {

namespace stdfs = std::filesystem;
using os::testartifact::NewTestArtifact;
using os::testartifact::ScopedCapture;
using properties::Property;

// GoogleTest finds this overload by the argument's type and uses it in failure messages. Optional
// fields are printed only when they differ from their defaults, nested findings by recursion.
void PrintTo(const Finding& f, std::ostream* os) {
  *os << "{" << f.Name << " " << (f.Version.empty() ? "(no version)" : f.Version) << " "
      << (f.PURL.empty() ? "(no purl)" : f.PURL);
  if (f.Type != "library") *os << " type=" << f.Type;
  if (!f.Scanner.empty()) *os << " scanner=" << f.Scanner;
  if (!f.Path.empty()) *os << " path=" << f.Path;
  for (const auto& l : f.Licenses) *os << " license=" << l;
  for (const auto& p : f.Properties) *os << " [" << p.Name << "=" << p.Value << "]";
  if (!f.Nested.empty()) {
    *os << " nested:";
    for (const auto& n : f.Nested) PrintTo(n, os);
  }
  *os << "}";
}

void PrintTo(const DockerResult& d, std::ostream* os) {
  *os << "{" << d.EnrichmentID << " " << d.Lines << " " << d.File << "}";
}

void PrintTo(const CertificateResult& c, std::ostream* os) {
  *os << "{" << c.Name << " path=" << c.Path << " subject=" << c.Subject << " issuer=" << c.Issuer
      << " alg=" << c.SignatureAlgorithm << " from=" << c.NotValidBefore << " to=" << c.NotValidAfter << " "
      << c.EnrichmentID << "}";
}

namespace {

// A test target that offers an image configuration, as container images do.
class ImageTestArtifact : public os::testartifact::TestArtifact, public artifacts::ContainerImageConfigProvider {
 public:
  ImageTestArtifact(std::string root, std::shared_ptr<const artifacts::ImageConfigFile> cfg)
      : TestArtifact(std::move(root)), cfg_(std::move(cfg)) {}
  Result<std::shared_ptr<const artifacts::ImageConfigFile>> GetContainerImageConfig() const override { return cfg_; }

 private:
  std::shared_ptr<const artifacts::ImageConfigFile> cfg_;
};

// Removes the first property equal to p; false when there is none.
bool take(std::vector<Property>& props, const Property& p) {
  auto it = std::find(props.begin(), props.end(), p);
  if (it == props.end()) return false;
  // Only one copy goes: a property that was attached twice leaves the second behind, and it then
  // shows up as a difference from Want.
  props.erase(it);
  return true;
}

// Holds the case by reference, so the Case it is built from must outlive it.
struct Checker {
  const Case& c;
  std::string collector;
  std::vector<std::string> paths;  // cleaned, as the finding records them
  bool comparePaths = false;

  // Also records test failures while it converts: on a top-level finding the source and event
  // properties are required, on a nested one they are only removed if present.
  Finding seen(const findings::PackageFinding& f, bool top) const {
    Finding out;
    out.Name = f.GetName();
    out.Version = f.GetVersion();
    out.PURL = packageurl::String(f.GetPURL());
    out.Type = f.GetComponentType();
    out.Licenses = f.GetLicenseTexts();
    std::vector<Property> props = f.GetProperties();
    const std::string& scannerKey = properties::SourceFileScannerName();
    const std::string& collectorKey = properties::SourcePackageCollectorName();
    const std::string& pathKey = properties::SourcePathName();
    std::string path = f.GetPropertyValue(pathKey);
    if (top) {
      std::string scanner = f.GetPropertyValue(scannerKey);
      // Filled in only when it differs from the event's scanner, so that an expected finding may
      // leave Scanner empty in the usual case.
      if (scanner != c.Scanner) out.Scanner = scanner;
      EXPECT_TRUE(take(props, {scannerKey, scanner})) << "no scanner property on " << f.GetName();
      EXPECT_TRUE(take(props, {collectorKey, collector})) << "no collector property " << collector << " on " << f.GetName();
      // The property is removed first and its value judged after. The path must be one of the
      // cleaned event paths or appear in MoreSources, whose entries are compared exactly as
      // written.
      EXPECT_TRUE(take(props, {pathKey, path}) && (std::count(paths.begin(), paths.end(), path) > 0 ||
                                                   std::count(c.MoreSources.begin(), c.MoreSources.end(), path) > 0))
          << "source path \"" << path << "\" of " << f.GetName() << " is not a published path";
      for (const auto& p : c.Props) {
        EXPECT_TRUE(take(props, p)) << "event property " << p.Name << " missing on " << f.GetName();
      }
    } else {
      // Nested packages may repeat the source properties of their parent.
      for (const auto& p : std::vector<Property>{{scannerKey, c.Scanner}, {collectorKey, collector}, {pathKey, path}}) {
        take(props, p);
      }
      for (const auto& p : c.Props) take(props, p);
    }
    out.Properties = std::move(props);
    // The switch holds for the whole case: once one expected finding names a path, the others must
    // name theirs too, nested ones included.
    if (comparePaths) out.Path = path;
    for (const auto& n : f.GetNestedPackages()) out.Nested.push_back(seen(*n, false));
    return out;
  }
};

bool namesPath(const std::vector<Finding>& want) {
  return std::any_of(want.begin(), want.end(),
                     [](const Finding& f) { return !f.Path.empty() || namesPath(f.Nested); });
}

std::vector<std::string> regularFiles(const std::string& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    // The check for a regular file follows links, so links are excluded separately; otherwise a
    // linked file would be published under both names.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
      // A file at root + "/app/x" is returned as "/app/x", the path as the target sees it.
      out.push_back("/" + it->path().lexically_relative(root).generic_string());
    }
  }
  // Directory iteration has no fixed order; sorting makes the published list the same on each run.
  std::sort(out.begin(), out.end());
  return out;
}

std::string levelLetter(const std::string& level) { return level.empty() ? "?" : level.substr(0, 1); }

}  // namespace

std::vector<findings::PackageFindingPtr> ExpectCatalog(const analyzers::CollectorPtr& collector,
                                                       const std::string& topic, const Case& c) {
  SCOPED_TRACE("case \"" + c.Name + "\"");
  // Lives until the function returns, so a folder made for the case is there while the collector
  // runs and its findings are compared.
  std::optional<testutil::TempDir> tree;
  std::string root = c.Root;
  if (root.empty()) {
    tree.emplace("kx-catalog-");
    root = tree->path();
  }
  // With Root set, these files are written into that folder, not into a copy of it.
  for (const auto& [path, content] : c.Files) testutil::WriteFile(strutils::Join(root, path), content);
  if (c.Setup) c.Setup(root);

  std::shared_ptr<os::testartifact::TestArtifact> art =
      c.ImageConfig ? std::make_shared<ImageTestArtifact>(root, c.ImageConfig) : NewTestArtifact(root);
  if (c.Target) c.Target(*art);
  // Comes after the files, Setup and Target, so the collector finds the target complete, and
  // before the event, which it has to be ready to receive.
  if (Error e = collector->Init(*art)) {
    ADD_FAILURE() << "Init: " << e.Message();
    return {};
  }
  // A copy, because the scanner's name and the paths may be replaced below; the checks must use
  // what was really published.
  Case run = c;
  {
    // Captures only within this block: lines from the collector's Init are left out, while those
    // of a scanner's Init and scan are included.
    ScopedCapture log;
    if (c.Through) {
      // The walk has to come first, since the scanner is given a view of the files it collected.
      art->WalkRoot();
      if (Error e = c.Through->Init(*art, analyzers::FileListView(*art))) {
        ADD_FAILURE() << "scanner Init: " << e.Message();
        return {};
      }
      c.Through->ScanFiles(*Context::Background(), c.Props);
      run.Scanner = c.Through->GetFileScannerName();
      // Paths given in the case have no effect here; those of the events the scanner published
      // take their place.
      run.Paths.clear();
      for (const auto& ev : art->Events()) {
        run.Paths.insert(run.Paths.end(), ev.Paths.begin(), ev.Paths.end());
      }
    } else {
      // An empty list therefore can't be used to publish an event without paths, unless the tree
      // has no regular files.
      if (run.Paths.empty()) run.Paths = regularFiles(root);
      art->PublishEvent(topic, run.Scanner, run.Paths, run.Props);
    }
    if (c.Logs) {
      std::vector<std::string> lines;
      for (const auto& r : log->Records()) {
        // Messages name target paths, whatever host folder stands for "/".
        std::string msg = r.Message;
        // The search resumes at the same position, as the erased text has been closed up there.
        // The test for an empty root prevents an endless loop, because an empty string is found
        // everywhere and erasing it changes nothing.
        for (auto at = msg.find(root); !root.empty() && at != std::string::npos; at = msg.find(root, at)) {
          msg.erase(at, root.size());
        }
        lines.push_back(levelLetter(r.Level) + ":" + msg);
      }
      EXPECT_THAT(lines, testing::ElementsAreArray(*c.Logs)) << "log lines";
    }
  }

  Checker check{run, collector->GetCollectorType(), {}, namesPath(c.Want)};
  for (const auto& p : run.Paths) check.paths.push_back(strutils::Clean(p));
  auto found = art->PackageFindings();
  std::vector<Finding> got;
  for (const auto& f : found) got.push_back(check.seen(*f, true));
  // Order is ignored but number is not: a finding pushed twice fails against a single expected
  // one.
  EXPECT_THAT(got, testing::UnorderedElementsAreArray(c.Want));

  std::vector<DockerResult> docker;
  for (const auto& d : art->DockerFindings()) {
    // The check's name is tested here against the collector's, so DockerResult has no field for
    // it.
    EXPECT_EQ(d->GetName(), check.collector) << "check name of " << d->GetEnrichmentID();
    docker.push_back({d->GetEnrichmentID(), d->GetLineNumbers(), d->GetFile()});
  }
  EXPECT_THAT(docker, testing::UnorderedElementsAreArray(c.WantDocker)) << "Dockerfile findings";

  std::vector<CertificateResult> certs;
  for (const auto& f : art->CertificateFindings()) {
    // The record keeps its name for the document only.
    sbomencoder::BOMRefCounter counter;
    certs.push_back({f->EncodeToCycloneDXComponent(counter, config::Config{}).Name,
                     f->GetPath(), findings::DistinguishedNameString(f->GetSubjectName()),
                     findings::DistinguishedNameString(f->GetIssuerName()), f->GetSignatureAlgorithm(),
                     findings::FormatTime(f->GetNotValidBefore()), findings::FormatTime(f->GetNotValidAfter()),
                     f->GetEnrichmentID()});
  }
  // Unlike the package and Dockerfile findings, certificates must be listed in the order they were
  // pushed.
  EXPECT_THAT(certs, testing::ElementsAreArray(c.WantCertificates)) << "certificate findings, in push order";
  return found;
}

void ExpectCatalog(const std::function<analyzers::CollectorPtr()>& make, const std::string& topic,
                   const std::vector<Case>& cases) {
  // A new collector for each case keeps state from one case out of the next. The returned findings
  // are dropped; a test that needs them calls the form for a single case.
  for (const auto& c : cases) ExpectCatalog(make(), topic, c);
}

}  // namespace kestrix::analyzers::packageCollectors::collectortest
