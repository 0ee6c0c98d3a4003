#include "internal/analyzers/packageCollectors/proglang/cargolockCollector/cargolockCollector.h"

#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::cargolockCollector {

namespace {

// The value of a `key = "value"` line: the line without its key and opening
// quote (the whole line when the quote is missing), without one closing quote.
std::string_view value(std::string_view line, std::string_view keyEq) {
  std::string_view v = line;
  if (line.size() > keyEq.size() && line[keyEq.size()] == '"') v = line.substr(keyEq.size() + 1);
  if (!v.empty() && v.back() == '"') v.remove_suffix(1);
  return v;
}

}  // namespace

std::vector<LockedPackage> ParseCargoLock(std::string_view text) {
  std::vector<LockedPackage> out;
  bool inPackage = false;
  std::string name;
  for (std::string_view line : SplitLines(text)) {
    if (line.starts_with("[[package]]")) {
      inPackage = true;
      // A new table starts without a name: the previous one's is not carried over.
      name.clear();
    } else if (inPackage && line.starts_with("[")) {
      inPackage = false;  // "[metadata]" and other tables end the packages
      name.clear();
    } else if (inPackage && line.starts_with("name = ")) {
      name = std::string(value(line, "name = "));
    } else if (inPackage && line.starts_with("version = ")) {
      std::string_view version = value(line, "version = ");
      if (!name.empty() && !version.empty()) out.push_back({name, std::string(version)});
    }
  }
  return out;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  std::vector<Package> out;
  for (auto& p : ParseCargoLock(*text)) {
    out.push_back(Package{.Name = std::move(p.Name), .Version = std::move(p.Version), .PurlType = "cargo"});
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("rust-cargolock", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::cargolockCollector
