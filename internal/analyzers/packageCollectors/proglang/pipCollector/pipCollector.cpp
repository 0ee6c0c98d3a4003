#include "internal/analyzers/packageCollectors/proglang/pipCollector/pipCollector.h"

#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipCollector {

namespace {
constexpr std::string_view kCut[] = {"\\", ";", "#"};
constexpr std::string_view kOperators[] = {"!=", "<=", ">=", "<", ">", "~=", "===", "=="};
}  // namespace

std::optional<PackageMetadata> ParseLine(std::string_view raw) {
  for (auto cut : kCut) {
    if (auto at = raw.find(cut); at != std::string_view::npos) raw = raw.substr(0, at);
  }
  // Per-requirement options ("--hash=...") follow the requirement after a
  // blank; none of them is part of the version.
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    if ((raw[i] == ' ' || raw[i] == '\t') && raw[i + 1] == '-') {
      raw = raw.substr(0, i);
      break;
    }
  }
  std::string line;
  line.reserve(raw.size());
  for (char c : raw) {
    if (c != ' ') line += c;
  }
  for (auto op : kOperators) {
    if (line.find(op) == std::string::npos) continue;
    auto pieces = SplitAll(line, op);
    if (pieces.size() != 2) continue;
    auto name = strutils::Trim(pieces[0]);
    auto version = strutils::Trim(pieces[1]);
    if (auto bracket = name.find('['); bracket != std::string_view::npos) name = name.substr(0, bracket);
    if (!python::IsValidName(name)) continue;
    return PackageMetadata{std::string(name), std::string(version), std::string(op),
                           python::IsResolvedVersion(version, op)};
  }
  return std::nullopt;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warnf("Failed to read file %s: %v", path, text.error());
    return {};
  }
  std::vector<Package> out;
  for (auto line : SplitLines(*text)) {
    auto md = ParseLine(line);
    if (!md) continue;
    Package p{.Name = md->Name, .Version = md->Version, .Resolved = md->isResolved, .PurlType = "pypi"};
    p.PurlName = python::PurlName(md->Name);
    p.UnresolvedText = md->Operator + md->Version;
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-pip", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector
