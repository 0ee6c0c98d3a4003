#include "internal/analyzers/packageCollectors/proglang/poetryCollector/poetryCollector.h"

#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector {

std::vector<PoetryPackage> ParsePoetryLock(std::string_view text) {
  std::vector<PoetryPackage> out;
  bool inBlock = false;
  std::string name;
  for (auto line : SplitLines(text)) {
    if (line == "[[package]]") {
      inBlock = true;
    } else if (inBlock && line.starts_with("name = ")) {
      name = std::string(TrimChar(line.substr(7), '"'));
    } else if (inBlock && line.starts_with("version = ")) {
      out.push_back({std::move(name), std::string(TrimChar(line.substr(10), '"'))});
      name.clear();
      inBlock = false;
    }
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  std::vector<Package> out;
  for (auto& pp : ParsePoetryLock(*text)) {
    Package p{.Name = pp.Name, .Version = pp.Ver, .PurlType = "pypi"};
    p.PurlName = python::PurlName(pp.Name);
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-poetry", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::poetryCollector
