/*
 * Reads Composer's lock and installed files into packages. Parse gets the text, ParsePackageFile
 * takes the package objects out of it, ParsePackages reads each object and ToPackage shapes the
 * result. The development mark travels inside the JSON: the first step writes a "dev_dependency"
 * member, which the second reads back. A file that can't be parsed costs a warning and gives no
 * packages, while a bad entry is dropped alone.
 */
#include "internal/analyzers/packageCollectors/proglang/php/php.h"

#include <set>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::php {

using Json = nlohmann::json;

namespace {

// The objects are moved out of the document, never copied: a copy recurses
// once per level of the package object.
void appendObjects(Json& doc, std::string_view key, bool dev, std::vector<Json>& out) {
  auto list = doc.find(key);
  if (list == doc.end() || !list->is_array()) return;
  for (auto& el : *list) {
    if (!el.is_object()) continue;
    // Once moved, the object lives only in out, so the mark has to go on out.back() and not on el.
    out.push_back(std::move(el));
    if (dev) out.back()["dev_dependency"] = true;
  }
}

// The package-URL parts of a Composer name: vendor and package.
std::pair<std::string, std::string> splitName(const std::string& name) {
  // Splits at the last slash: "a/b/c" gives "a/b" and "c", while "solo" has an empty vendor.
  auto slash = name.rfind('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

}  // namespace

Result<std::vector<Json>> ParsePackageFile(std::string_view text) {
  auto doc = jsonfields::Parse(text);
  if (!doc.ok()) return Error::New("malformed php package file - could not parse JSON");
  std::vector<Json> out;
  if (doc->is_object()) {
    appendObjects(*doc, "packages", false, out);
    appendObjects(*doc, "packages-dev", true, out);
    // Composer 2's installed.json keeps every package in "packages" and
    // names the development ones apart.
    if (auto devNames = doc->find("dev-package-names"); devNames != doc->end() && devNames->is_array()) {
      std::set<std::string> dev;
      for (const auto& n : *devNames) {
        if (n.is_string()) dev.insert(n.get<std::string>());
      }
      // This only ever sets the mark, so entries from "packages-dev" keep theirs even when the
      // list doesn't name them.
      for (auto& obj : out) {
        auto name = obj.find("name");
        if (name != obj.end() && name->is_string() && dev.contains(name->get_ref<const std::string&>())) {
          obj["dev_dependency"] = true;
        }
      }
    }
    return out;
  }
  // Elements are handed over unfiltered here, so a bare array may still hold numbers or texts;
  // Parse skips those.
  if (doc->is_array()) return std::move(doc->get_ref<Json::array_t&>());
  return Error::New("unrecognized structure in Composer file");
}

// Generic JSON: keys are looked up exactly, as in a decoded map.
Result<ComposerPackage> ParsePackages(const Json& obj) {
  ComposerPackage p;
  auto member = [&](const char* key) -> const Json* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
  };
  // A member that is absent or not a string leaves the field empty, so a numeric version counts as
  // missing below.
  auto text = [&](const char* key, std::string& out) {
    const Json* v = member(key);
    if (v != nullptr && v->is_string()) out = v->get<std::string>();
  };
  text("name", p.Name);
  text("version", p.Version);
  if (const Json* dev = member("dev_dependency"); dev != nullptr && dev->is_boolean()) {
    p.IsDevDependency = dev->get<bool>();
  }
  if (const Json* lic = member("license"); lic != nullptr && lic->is_array()) {
    for (const auto& l : *lic) {
      if (l.is_string()) p.Licenses.push_back(l.get<std::string>());
    }
  }
  // Must come before the "v" is cut: front() needs a non-empty text. A version of just "v" passes
  // and ends up empty.
  if (p.Name.empty() || p.Version.empty()) {
    return Error::New("incomplete package metadata: missing package name/version");
  }
  // Only a small "v" goes: "v2.0.1" becomes "2.0.1", "V1.0" stays as written.
  if (p.Version.front() == 'v') p.Version.erase(0, 1);
  return p;
}

Package ToPackage(const ComposerPackage& pkg) {
  auto [ns, name] = splitName(pkg.Name);
  return Package{.Name = pkg.Name,
                 .Version = pkg.Version,
                 .PurlType = "composer",
                 .PurlNamespace = ns,
                 .PurlName = name,
                 .DevDependency = pkg.IsDevDependency,
                 .Licenses = ChoiceOfLicenses(pkg.Licenses)};
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = ReadFileOrWarn(files, path);
  if (!text) return {};
  auto objects = ParsePackageFile(*text);
  if (!objects.ok()) {
    logger::Warnf("%s at %s", objects.error().Message(), path);
    return {};
  }
  std::vector<Package> out;
  for (const auto& obj : *objects) {
    if (!obj.is_object()) continue;
    auto pkg = ParsePackages(obj);
    if (!pkg.ok()) {
      logger::Debug(pkg.error().Message());
      continue;
    }
    out.push_back(ToPackage(*pkg));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("php", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::php
