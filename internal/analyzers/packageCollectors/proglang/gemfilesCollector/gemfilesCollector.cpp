/*
 * Turns the text of a Bundler lock file into gem packages in one pass over its lines. Two flags
 * carry the state: a section title sets whether the section is a source, and a specs line inside a
 * source opens the list whose entries are matched. The text in brackets is then cut into version
 * and platform. A file that can't be read gives an empty result.
 */
#include "internal/analyzers/packageCollectors/proglang/gemfilesCollector/gemfilesCollector.h"

#include <re2/re2.h>

#include <set>

#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector {

namespace {

// Exactly four blanks: a dependency line has six, and its fifth character, a blank, can't start a
// name.
const RE2& specLine() {
  // RubyGems allows "." in a name ("jquery.rails").
  static const RE2 re(R"(^ {4}([\w.-]+) \((.*)\)$)");
  return re;
}

const std::set<std::string_view>& cpuWords() {
  static const std::set<std::string_view> s{"aarch64", "amd64",   "arm",      "arm64",  "armv6",
                                            "armv6l",  "armv7",   "armv7l",   "i386",   "powerpc",
                                            "ppc64le", "riscv64", "s390x",    "sparc",  "universal",
                                            "universal.x86_64",   "x64",      "x86",    "x86_64"};
  return s;
}

const std::set<std::string_view>& osWords() {
  static const std::set<std::string_view> s{"aix",     "cygwin", "dalvik",  "darwin",  "dotnet",
                                            "freebsd", "java",   "linux",   "macruby", "mingw",
                                            "mingw32", "mswin64", "openbsd", "solaris", "unknown"};
  return s;
}

std::string join(const std::vector<std::string_view>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '-';
    out += parts[i];
  }
  return out;
}

}  // namespace

// The first piece is the version itself, so the search starts at 1. "1.0.0-beta-linux" stops at
// index 2, which gives "1.0.0-beta" and "linux". With no hit, start stays at the size and the
// platform comes out empty.
std::pair<std::string, std::string> SplitIntoVersionAndPlatform(std::string_view version) {
  auto pieces = SplitAll(version, "-");
  std::size_t start = pieces.size();
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    bool os = osWords().contains(pieces[i]);
    // A CPU word counts only with a system word right after it. So "x86_64-linux" is kept whole as
    // the platform, while the end of "1.0-x86_64" stays in the version.
    bool cpuThenOs = cpuWords().contains(pieces[i]) && i + 1 < pieces.size() && osWords().contains(pieces[i + 1]);
    if (os || cpuThenOs) {
      start = i;
      break;
    }
  }
  std::string pre = join(pieces, 1, start);
  std::string base(pieces[0]);
  return {pre.empty() ? base : base + "-" + pre, join(pieces, start, pieces.size())};
}

std::vector<Package> ParseLockfile(std::string_view text) {
  std::vector<Package> out;
  bool inSource = false;  // the section is one of the sources
  bool inSpecs = false;
  for (std::string_view line : SplitLines(text)) {
    // An empty line is no title: it leaves inSource as it is, but ends an open specs list further
    // down.
    if (!line.empty() && line.front() != ' ') {
      // A section title starts the line; the gems locked under every source count.
      inSource = line == "GEM" || line == "GIT" || line == "PATH" || line == "PLUGIN SOURCE";
      inSpecs = false;
      continue;
    }
    if (inSource && line.starts_with("  specs:")) {
      inSpecs = true;
      continue;
    }
    if (!inSpecs) continue;
    std::string name, versionText;
    if (RE2::FullMatch(line, specLine(), &name, &versionText)) {
      auto [version, platform] = SplitIntoVersionAndPlatform(versionText);
      Package p{.Name = name, .Version = version, .PurlType = "gem"};
      p.Qualifiers.push_back({"platform", platform});
      out.push_back(std::move(p));
    }
    // Dependency lines (six blanks) stay inside the list; anything less indented ends it.
    inSpecs = line.starts_with("    ");
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  return ParseLockfile(*text);
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("ruby-gemfiles", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::gemfilesCollector
