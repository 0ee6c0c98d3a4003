#pragma once
// The frame every language collector stands on. A collector is
//   - a parse function: (file view, path, environment) -> packages; it reads
//     the file, logs its own read and parse failures and returns what it
//     recognised;
//   - the package record it fills (name, version as declared, package-URL
//     parts, qualifiers, licences), which BuildFinding turns into a finding;
//   - one catalog-tester table (see collectortest/catalog.h).
//
//   std::vector<Package> parseLock(artifacts::FS& files, const std::string& path, const Environment& env);
//   CollectorPtr NewPackageCollector() {
//     return proglang::NewCollector("npm-package-lock", "EventNameFoundNPMPackageLock", parseLock);
//   }
//
// The frame takes the event's paths in order, one failure never stopping
// the others, and pushes every package as a finding of its own.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/analyzers/analyzers.h"
#include "internal/findings/findings.h"
#include "internal/packageurl/packageurl.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::analyzers::packageCollectors::proglang {

struct Package;

// The i-th package of a list that a parse holds whole: one the parse keeps,
// or one made in scratch. Called for several i at once on different
// threads, each with a scratch of its own, so it only reads the list.
using PackageAtFunc = std::function<const Package&(std::size_t i, Package& scratch)>;

// What one event tells a parse function besides the path.
struct Environment {
  std::string ScannerName{};
  std::string CollectorName{};
  PropertyList Props{};  // the analysis pass's extra properties
  // The target, for its configuration and facts; the file view is the same object.
  artifacts::Artifact* Target = nullptr;
  // Set for a streaming parse: a file that knows how many packages it will
  // emit says so before the first, and the frame makes room for them once.
  std::function<void(std::size_t)> ExpectPackages{};
  // Set for a streaming parse: takes the n packages of at at once, as the
  // parse's emit would take them in turn. Called through EmitPackages.
  std::function<void(std::size_t n, const PackageAtFunc& at)> EmitList{};
};

// What BuildFinding cuts from the record pool for a package: the finding,
// its package URL and the URL's qualifier, each with its shared count.
inline constexpr std::size_t kPoolBytesPerPackage = 384;

// A parse still reading a file of many packages says how many more it has
// seen before it emits them: the room for their findings is made ready
// meanwhile, off the parse's thread.
void ForeseePackages(std::size_t n);

// One package as a file records it.
struct Package {
  std::string Name{};
  // The version as declared. When Resolved is false the finding has no
  // version, the package URL has none and carries "unresolved"="true", and
  // the "unresolved_version" property holds UnresolvedText (Version when
  // UnresolvedText is empty).
  std::string Version{};
  bool Resolved = true;
  std::string UnresolvedText{};
  // Package-URL parts; PurlName defaults to Name. No type: no package URL.
  std::string PurlType{};
  std::string PurlNamespace{};
  std::string PurlName{};
  // Qualifiers in order; "dev_dependency" and "unresolved" follow them.
  std::vector<packageurl::Qualifier> Qualifiers{};
  bool DevDependency = false;
  std::vector<std::string> Licenses{};
  std::vector<sbomclient::Hash> Hashes{};
  findings::ComponentType Type = "library";
  // Properties that go before all the others (what replaced the package).
  PropertyList LeadingProperties{};
  // The source path goes before the analyzer properties (the executables' order).
  bool SourcePathFirst = false;
  // The file the package was read from when it is not the event's path.
  std::string SourcePath{};
};

// The finding of one package read from path, with the source properties
// (scanner, collector), the source path, the event's properties and, for an
// unresolved version, the "unresolved_version" property last.
findings::PackageFindingPtr BuildFinding(const Package& pkg, const std::string& path, const Environment& env);

using ParseFunc =
    std::function<std::vector<Package>(artifacts::FS& files, const std::string& path, const Environment& env)>;

// For files of many packages: the parse function hands each package to emit
// as soon as it is read, so the packages of a file are never all held as
// records beside their findings. The order of emit is the order of the list
// a ParseFunc would return.
using EmitFunc = std::function<void(const Package&)>;
using StreamParseFunc = std::function<void(artifacts::FS& files, const std::string& path, const Environment& env,
                                           const EmitFunc& emit)>;

// Emits at(0) .. at(n-1) in that order. Where the frame takes the list at
// once (env.EmitList), a long list's findings are built on a few worker
// threads, at called there.
void EmitPackages(const Environment& env, const EmitFunc& emit, std::size_t n, const PackageAtFunc& at);

class Collector : public analyzers::Collector {
 public:
  Collector(std::string collectorName, std::string topic, ParseFunc parse);
  Collector(std::string collectorName, std::string topic, StreamParseFunc parse);
  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override;
  std::string GetCollectorType() const override { return collectorName_; }
  // Subscribes to the collector's topic; the subscription's error is returned.
  Error Init(artifacts::Artifact& artifact) override;
  const std::string& Topic() const { return topic_; }
  // Files of one event are parsed by a few workers (the parse function must
  // then be safe to call at once); findings are still pushed in path order.
  void ParseInParallel() { parallel_ = true; }

 private:
  artifacts::Artifact* art_ = nullptr;  // set by Init; outlives the collector
  std::string collectorName_;
  std::string topic_;
  StreamParseFunc parse_;
  bool parallel_ = false;
};

std::shared_ptr<Collector> NewCollector(std::string collectorName, std::string topic, ParseFunc parse);
std::shared_ptr<Collector> NewStreamingCollector(std::string collectorName, std::string topic, StreamParseFunc parse);

// Logs "failed to <what> <path>: <err>" at Warn: the one line a file that
// cannot be used gets before the collector goes on with the next.
void WarnFileFailure(const char* what, const std::string& path, const Error& err);

// The whole text of path, or nothing after a warning that is the read
// error's own text (the collectors whose messages are the bare error).
std::optional<std::string> ReadFileOrWarn(artifacts::FS& files, const std::string& path);

// The whole of a target file read through Open, which resolves every link
// on the way inside the target's root (ReadFile follows a link that names a
// folder of the path wherever it points), within env's read cap: no content
// and no error past it, as ReadFile.
Result<std::string> ReadInsideRoot(artifacts::FS& files, const Environment& env, const std::string& path);

// The parsed text of path, or nothing after that one warning.
template <class ParseText>
auto ReadAndParse(artifacts::FS& files, const std::string& path, ParseText parse)
    -> std::optional<typename std::invoke_result_t<ParseText, std::string_view>::value_type> {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    WarnFileFailure("read", path, text.error());
    return std::nullopt;
  }
  auto parsed = parse(std::string_view(*text));
  if (!parsed.ok()) {
    WarnFileFailure("parse", path, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// A list of licences that offers a choice (a gem's or a Composer package's
// list) as the one text of an expression: the distinct non-empty texts
// joined with " OR ", a text holding an AND in parentheses so that the
// choice stays the outer operator. Empty for no text.
std::vector<std::string> ChoiceOfLicenses(const std::vector<std::string>& texts);

// Trimming and case: internal/strutils/ascii.h.
// Lines of text: every CR LF becomes LF, then the text is cut at every LF.
std::vector<std::string_view> SplitLines(std::string_view text);
// Text without every c at both ends.
std::string_view TrimChar(std::string_view s, char c);
// Every piece of text between occurrences of sep (Go's strings.Split).
std::vector<std::string_view> SplitAll(std::string_view text, std::string_view sep);

}  // namespace kestrix::analyzers::packageCollectors::proglang
