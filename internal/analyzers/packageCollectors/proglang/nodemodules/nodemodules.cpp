#include "internal/analyzers/packageCollectors/proglang/nodemodules/nodemodules.h"

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::nodemodules {

namespace jf = jsonfields;

namespace {

// The members ParsePackageJSON reads; descriptions, scripts and dependency
// lists are skipped while parsing.
const jf::Shape& manifestShape() {
  static const jf::Shape shape = jf::Shape::Fields({{"name", jf::Shape::Whole()},
                                                    {"private", jf::Shape::Whole()},
                                                    {"version", jf::Shape::Whole()},
                                                    {"license", jf::Shape::Whole()}});
  return shape;
}

}  // namespace

Result<NodePackage> ParsePackageJSON(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text, manifestShape()));
  NodePackage p;
  RETURN_IF_ERROR(jf::Object(doc, jf::Key{"name", p.Name}, jf::Key{"private", p.Private}, jf::Key{"version", p.Ver},
                           jf::Key{"license", p.License}));
  return p;
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  Result<NodePackage> rec = text.ok() ? ParsePackageJSON(*text) : Result<NodePackage>(text.error());
  if (!rec.ok()) {
    logger::Warnf("Malformed file found: %v", path);
    return {};
  }
  if (rec->Name.empty() || rec->Ver.empty()) {
    logger::Debugf("found package.json with missing package name or version at %s", path);
    return {};
  }
  auto p = javascript::NpmPackage(rec->Name, rec->Ver);
  if (rec->Private) p.Qualifiers.push_back({"private", "true"});
  if (!rec->License.empty()) p.Licenses.push_back(rec->License);
  return {std::move(p)};
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() {
  return NewCollector("javascript-nodejs", kTopic, Parse);
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules
