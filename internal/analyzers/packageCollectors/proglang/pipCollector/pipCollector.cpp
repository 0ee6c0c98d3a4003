/*
 * Reads pip requirements files into "pypi" packages and follows the files they include. Parse
 * starts a Reader on the top file; its lines method tries each line as an include first and as a
 * requirement second, and include calls lines again one level deeper. All levels share one output
 * list, one set of paths read and two flags for limits reached, which Parse turns into warnings at
 * the end.
 */
#include "internal/analyzers/packageCollectors/proglang/pipCollector/pipCollector.h"

#include <set>

#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/artifacts/artifact.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::pipCollector {

namespace {
constexpr std::string_view kCut[] = {"\\", ";", "#"};
// Tried in this order, so longer operators must precede those they contain: with "==" before
// "===", "a===1.0" would give the version "=1.0".
constexpr std::string_view kOperators[] = {"!=", "<=", ">=", "<", ">", "~=", "===", "=="};
}  // namespace

std::optional<PackageMetadata> ParseLine(std::string_view raw) {
  // Each cut shortens what the next one searches. Markers have to go before operators are sought,
  // as they hold operators too: "a==1.0; python_version<'3'" leaves "a==1.0".
  for (auto cut : kCut) {
    if (auto at = raw.find(cut); at != std::string_view::npos) raw = raw.substr(0, at);
  }
  // Per-requirement options ("--hash=...") follow the requirement after a
  // blank; none of them is part of the version.
  for (std::size_t i = 0; i + 1 < raw.size(); ++i) {
    // Needs the blanks still in place, so it runs before they are removed; a dash inside a name
    // such as "my-pkg" has none before it and stays.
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
    // A refused name moves on to the next operator. In "a<2,>=1", ">=" leaves "a<2," as the name;
    // once that is refused, "<" gives "a" and "2,>=1".
    if (!python::IsValidName(name)) continue;
    return PackageMetadata{std::string(name), std::string(version), std::string(op),
                           python::IsResolvedVersion(version, op)};
  }
  // A bare name without an operator ends here too and yields no package.
  return std::nullopt;
}

std::optional<std::string> IncludedFile(std::string_view line) {
  // Only a hash after a blank starts a comment, so "-r a#b.txt" still names "a#b.txt".
  if (auto hash = line.find(" #"); hash != std::string_view::npos) line = line.substr(0, hash);
  line = strutils::Trim(line);
  std::string_view rest;
  if (line.starts_with("--requirement")) {
    rest = line.substr(13);
    // Keeps longer words such as "--requirements" from passing as the option.
    if (!rest.empty() && rest.front() != '=' && !strutils::IsBlank(rest.front())) return std::nullopt;
    if (rest.starts_with('=')) rest.remove_prefix(1);
  } else if (line.starts_with("-r")) {
    // The name may follow directly: "-rbase.txt" gives "base.txt".
    rest = line.substr(2);
  } else {
    return std::nullopt;
  }
  rest = strutils::Trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

namespace {

bool lexicallyWithin(const std::string& root, const std::string& path) {
  // The added slash keeps "/app" from covering "/application"; "/" needs its own case, since "//"
  // would match no clean path.
  return root == "/" || path == root || path.starts_with(root + "/");
}

// Reads one requirements file after another, in the order pip meets them.
struct Reader {
  artifacts::FS& files;
  const Environment& env;
  std::vector<Package>& out;
  std::set<std::string> read;
  bool cutFiles = false, cutLevels = false;

  bool insideTarget(const std::string& path) const {
    const auto* scoped = dynamic_cast<const artifacts::RootScoped*>(env.Target);
    // A target that reports no scan roots sets no bounds. One that does must have a non-empty root
    // covering the path.
    if (scoped == nullptr) return true;
    for (const auto& root : scoped->ScanRoots()) {
      if (!root.empty() && lexicallyWithin(strutils::Clean(root), path)) return true;
    }
    return false;
  }

  void lines(const std::string& path, std::string_view text, int level) {
    for (auto line : SplitLines(text)) {
      if (auto included = IncludedFile(line)) {
        // Followed on the spot, so the included packages come before those of the lines below.
        include(path, *included, level + 1);
        continue;
      }
      auto md = ParseLine(line);
      if (!md) continue;
      Package p{.Name = md->Name, .Version = md->Version, .Resolved = md->isResolved, .PurlType = "pypi"};
      p.PurlName = python::PurlName(md->Name);
      p.UnresolvedText = md->Operator + md->Version;
      if (level > 0) p.SourcePath = path;
      out.push_back(std::move(p));
    }
  }

  void include(const std::string& from, const std::string& name, int level) {
    // A URL is fetched by pip, not read from the target.
    if (name.find("://") != std::string::npos) return;
    // Names are relative to the including file: "../base.txt" in /app/req/dev.txt is
    // /app/base.txt. Cleaning gives a file one spelling, which the set of read paths relies on to
    // stop cycles.
    const std::string path = strutils::Clean(strutils::Join(strutils::Dir(from), name));
    if (!insideTarget(path)) {
      logger::Debugf("requirements file %s names %s outside the target", from, name);
      return;
    }
    if (level > kMostIncludeLevels) {
      // Only noted here, so that Parse warns once however many includes are cut.
      cutLevels = true;
      return;
    }
    if (read.size() >= kMostIncludedFiles) {
      cutFiles = true;
      return;
    }
    if (!read.insert(path).second) return;  // read already: a cycle, or a second mention
    auto text = ReadInsideRoot(files, env, path);
    if (!text.ok()) {
      logger::Warnf("Failed to read file %s: %v", path, text.error());
      // The path stays in the set, so a later mention doesn't try again or repeat the warning.
      return;
    }
    lines(path, *text, level);
  }
};

}  // namespace

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment& env) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warnf("Failed to read file %s: %v", path, text.error());
    return {};
  }
  std::vector<Package> out;
  Reader reader{files, env, out};
  // Entered before reading starts, so a file that includes itself isn't read twice.
  reader.read.insert(strutils::Clean(path));
  reader.lines(strutils::Clean(path), *text, 0);
  if (reader.cutLevels) {
    logger::Warnf("requirements files included from %s: only %d levels deep are read", path, kMostIncludeLevels);
  }
  if (reader.cutFiles) {
    logger::Warnf("requirements files included from %s: only the first %d are read", path, kMostIncludedFiles);
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-pip", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::pipCollector
