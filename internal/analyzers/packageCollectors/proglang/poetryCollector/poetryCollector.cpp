/*
 * Turns the text of a lock file into packages in two passes. ParsePoetryLock scans the lines once,
 * keeping the current block, its sub-table and one pending package, and emits that package when
 * the block ends. Parse then maps the results to the shared Package type and decides which of them
 * get a PyPI package URL. NewPackageCollector hands Parse to the common collector frame, bound to
 * the topic.
 */
#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"

#include <algorithm>

#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector {

namespace {

// The quoted texts of a one-line TOML list: ["main", "dev"].
std::vector<std::string_view> listTexts(std::string_view list) {
  // The views point into the given text, so they must not outlive it. For ["dev", "lint"] the
  // brackets go first, the comma split leaves two quoted items, and the result is dev and lint; []
  // gives an empty vector.
  std::vector<std::string_view> out;
  for (auto item : SplitAll(TrimChar(TrimChar(strutils::Trim(list), '['), ']'), ",")) {
    item = TrimChar(strutils::Trim(item), '"');
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

}  // namespace

std::vector<PoetryPackage> ParsePoetryLock(std::string_view text) {
  std::vector<PoetryPackage> out;
  bool inBlock = false;
  std::string table;  // the block's sub-table ("source", "dependencies"), empty at its top
  PoetryPackage pending;
  bool versioned = false;  // a block counts from its version line on
  auto flush = [&] {
    // A block without a version line is dropped here. The reset below runs either way, so nothing
    // leaks into the next block.
    if (inBlock && versioned) out.push_back(std::move(pending));
    pending = {};
    versioned = false;
  };
  for (auto line : SplitLines(text)) {
    if (line == "[[package]]") {
      flush();
      inBlock = true;
      table.clear();
      continue;
    }
    if (line.starts_with('[')) {
      if (inBlock && line.starts_with("[package.") && line.ends_with(']')) {
        // The prefix is 9 characters and the closing bracket 1, so "[package.source]" with 16
        // characters yields the 6 of "source".
        table = std::string(line.substr(9, line.size() - 10));
      } else {
        // Flush tests inBlock, so it has to run before the flag is cleared.
        flush();
        inBlock = false;
      }
      continue;
    }
    if (!inBlock) continue;
    if (table.empty()) {
      // The block's package is named and versioned by its lines up to the
      // first version line.
      if (line.starts_with("name = ")) {
        if (!versioned) pending.Name = std::string(TrimChar(line.substr(7), '"'));
      } else if (line.starts_with("version = ")) {
        if (!versioned) pending.Ver = std::string(TrimChar(line.substr(10), '"'));
        versioned = true;
      } else if (line.starts_with("category = ")) {
        pending.Dev = TrimChar(line.substr(11), '"') == "dev";
      } else if (line.starts_with("groups = ")) {
        auto groups = listTexts(line.substr(9));
        // An empty list does not make a package development only.
        pending.Dev = !groups.empty() && std::find(groups.begin(), groups.end(), "main") == groups.end();
      }
    } else if (table == "source" && line.starts_with("type = ")) {
      pending.SourceType = std::string(TrimChar(line.substr(7), '"'));
    }
  }
  // The last block has no header after it to end it.
  flush();
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  std::vector<Package> out;
  for (auto& pp : ParsePoetryLock(*text)) {
    Package p{.Name = pp.Name, .Version = pp.Ver, .DevDependency = pp.Dev};
    // Without a PurlType the package is reported by name and version alone.
    if (pp.SourceType != "directory" && pp.SourceType != "file") {
      p.PurlType = "pypi";
      p.PurlName = python::PurlName(pp.Name);
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-poetry", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector
