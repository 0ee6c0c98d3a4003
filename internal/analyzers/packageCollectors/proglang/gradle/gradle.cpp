/*
 * Turns a Gradle lock file into Maven packages. The file is read in blocks and put together into
 * lines, each line is split into module and configurations, and the modules then become packages
 * with a "scope" qualifier. Lines of another shape are logged at debug level and skipped, so one
 * bad line does not cost the rest.
 */
#include "internal/analyzers/packageCollectors/proglang/gradle/gradle.h"

#include "internal/artifacts/artifact.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::gradle {

namespace {

constexpr std::size_t kLineBuffer = 65536;

void parseLine(std::string_view line, std::vector<dependency>& out) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Only a "#" in the first column marks a comment; an indented one goes on to be logged as
  // malformed.
  if ((!line.empty() && line.front() == '#') || strutils::Trim(line).empty()) return;
  auto sides = SplitAll(line, "=");
  std::vector<std::string_view> module;
  if (sides.size() == 2) module = SplitAll(sides[0], ":");
  // The list is still empty when the line lacks exactly one "=", so this test catches both faults:
  // "a:b:1=c=d" and "a:b=c".
  if (module.size() != 3) {
    logger::Debug("Malformatted Gradle lockfile line: ", line);
    return;
  }
  dependency d{std::string(module[0]), std::string(module[1]), std::string(module[2]), {}};
  for (auto scope : SplitAll(sides[1], ",")) d.configurationScopes.emplace_back(scope);
  out.push_back(std::move(d));
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::vector<dependency> parseGradleLockfile(Reader& stream) {
  std::vector<dependency> out;
  std::string pending;  // the line read so far, without its end
  char buf[16384];
  while (true) {
    auto n = stream.Read(buf, sizeof buf);
    if (!n.ok() || *n == 0) break;
    std::string_view chunk(buf, *n);
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        chunk = {};
      } else {
        pending.append(chunk.substr(0, nl));
        chunk.remove_prefix(nl + 1);
        // The line break counts towards the limit, so a line may hold at most 65535 bytes before
        // it.
        if (pending.size() + 1 > kLineBuffer) return out;
        parseLine(pending, out);
        pending.clear();
      }
      // Stops an endless line while it is being read, so pending cannot grow with the file.
      if (pending.size() >= kLineBuffer) return out;
    }
  }
  // The last line may lack a line break.
  if (!pending.empty()) parseLine(pending, out);
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto file = files.Open(path);
  if (!file.ok()) {
    logger::Warn("Attempted to read file ", path, " but received error: ", file.error());
    return {};
  }
  auto deps = parseGradleLockfile(**file);
  (void)(*file)->Close();
  std::vector<Package> out;
  for (auto& d : deps) {
    Package p{.Name = d.artifactId, .Version = d.version, .PurlType = "maven", .PurlNamespace = d.groupId};
    p.Qualifiers.push_back({"scope", join(d.configurationScopes, ",")});
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("java-gradle", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::gradle
