#include "internal/analyzers/packageCollectors/proglang/frame.h"

#include "internal/common/format.h"
#include "internal/common/recordpool.h"
#include "internal/common/taskgroup.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"

namespace kestrix::analyzers::packageCollectors::proglang {

// What BuildFinding cuts from the record pool for a package: the finding,
// its package URL and the URL's qualifier, each with its shared count.
constexpr std::size_t kPoolBytesPerPackage = 384;

void ForeseePackages(std::size_t n) { recordpool::Expect(n * kPoolBytesPerPackage); }

findings::PackageFindingPtr BuildFinding(const Package& pkg, const std::string& path, const Environment& env) {
  auto f = findingFactory::NewPackageFinding(pkg.Name, pkg.Type);
  if (pkg.Resolved) f->SetVersion(pkg.Version);
  if (!pkg.PurlType.empty()) {
    auto purl = packageurl::NewPackageURL(pkg.PurlType, pkg.PurlNamespace, pkg.PurlName.empty() ? pkg.Name : pkg.PurlName,
                                          pkg.Resolved ? pkg.Version : std::string());
    for (const auto& q : pkg.Qualifiers) purl->AddQualifier(q.Key, q.Value);
    if (pkg.DevDependency) purl->AddQualifier("dev_dependency", "true");
    if (!pkg.Resolved) purl->AddQualifier("unresolved", "true");
    f->SetPURL(std::move(purl));
  }
  if (!pkg.Licenses.empty()) f->AppendLicense(pkg.Licenses);
  if (!pkg.Hashes.empty()) f->AppendHash(pkg.Hashes);
  if (!pkg.LeadingProperties.empty()) f->AppendComponentProperty(pkg.LeadingProperties);
  const std::string& source = pkg.SourcePath.empty() ? path : pkg.SourcePath;
  if (pkg.SourcePathFirst) f->AppendSourcePathProperty(source);
  f->AppendSourceAnalyzerProperties(env.ScannerName, env.CollectorName);
  if (!pkg.SourcePathFirst) f->AppendSourcePathProperty(source);
  f->AppendComponentProperty(env.Props);
  if (!pkg.Resolved) {
    f->AppendComponentProperty({{properties::Prefixed("unresolved_version"),
                                 pkg.UnresolvedText.empty() ? pkg.Version : pkg.UnresolvedText}});
  }
  return f;
}

Collector::Collector(std::string collectorName, std::string topic, StreamParseFunc parse)
    : collectorName_(std::move(collectorName)), topic_(std::move(topic)), parse_(std::move(parse)) {}

Collector::Collector(std::string collectorName, std::string topic, ParseFunc parse)
    : Collector(std::move(collectorName), std::move(topic),
                [parse = std::move(parse)](artifacts::FS& files, const std::string& path, const Environment& env,
                                           const EmitFunc& emit) {
                  for (const auto& pkg : parse(files, path, env)) emit(pkg);
                }) {}

std::shared_ptr<Collector> NewCollector(std::string collectorName, std::string topic, ParseFunc parse) {
  return std::make_shared<Collector>(std::move(collectorName), std::move(topic), std::move(parse));
}

std::shared_ptr<Collector> NewStreamingCollector(std::string collectorName, std::string topic, StreamParseFunc parse) {
  return std::make_shared<Collector>(std::move(collectorName), std::move(topic), std::move(parse));
}

Error Collector::Init(artifacts::Artifact& artifact) {
  art_ = &artifact;
  return art_->SubscribeTopic(
      topic_, [this](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        CollectFindings(scanner, paths, props);
      });
}

void Collector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                const PropertyList& props) {
  if (!art_ || paths.empty()) return;
  Environment env{scannerName, collectorName_, props, art_};
  auto push = [&](std::vector<findings::PackageFindingPtr>& found) {
    if (found.empty()) return;
    // One push per file: the store takes its lock once, not per package.
    art_->PushPackageFinding(std::move(found));
  };
  if (parallel_ && paths.size() > 1) {
    std::vector<std::vector<Package>> parsed(paths.size());
    ForEachIndex(*Context::Background(), paths.size(), TaskGroup::DefaultWidth(8), Sprintf("collector %q", collectorName_),
                 [&](std::size_t i) {
                   parse_(*art_, paths[i], env, [&](const Package& pkg) { parsed[i].push_back(pkg); });
                 });
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::vector<findings::PackageFindingPtr> found;
      found.reserve(parsed[i].size());
      for (const auto& pkg : parsed[i]) found.push_back(BuildFinding(pkg, paths[i], env));
      push(found);
    }
    return;
  }
  std::vector<findings::PackageFindingPtr>* current = nullptr;
  // Growing by doubling would copy the list and touch twice its memory.
  env.ExpectPackages = [&current](std::size_t n) { current->reserve(current->size() + n); };
  for (const auto& path : paths) {
    std::vector<findings::PackageFindingPtr> found;
    current = &found;
    parse_(*art_, path, env, [&](const Package& pkg) { found.push_back(BuildFinding(pkg, path, env)); });
    push(found);
  }
}

void WarnFileFailure(const char* what, const std::string& path, const Error& err) {
  logger::Warnf("failed to %s %s: %v", what, path, err);
}

std::optional<std::string> ReadFileOrWarn(artifacts::FS& files, const std::string& path) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warn(text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string_view TrimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) return {text};
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang
