/*
 * Reads a uv.lock file and lists the packages it locks. DecodeLockFile turns the TOML into plain
 * structs, with typeError carrying a wrong value type out of the nested helpers as an exception.
 * Parse then gathers the names in the development groups, leaves out the project's own entries and
 * builds a package from each of the rest. A decoding error is logged but does not discard the
 * packages decoded before it.
 */
#include "internal/analyzers/packageCollectors/proglang/uvlock/uvlock.h"

#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "internal/analyzers/packageCollectors/nesting/nesting.h"
#include "internal/analyzers/packageCollectors/proglang/python/python.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"

namespace kestrix::analyzers::packageCollectors::proglang::uvlock {

namespace {

// Thrown by the three helpers below and caught in DecodeLockFile, so it does not leave this source
// file.
struct typeError {
  std::string what;
};

// A missing key gives an empty string; a present one of another type is an error. The helpers for
// tables and arrays treat a missing key alike, with a null pointer.
std::string text(const toml::node* n, const char* key) {
  if (n == nullptr) return {};
  if (auto s = n->as_string()) return s->get();
  throw typeError{std::string("toml: cannot decode ") + key + ": not a string"};
}

const toml::table* table(const toml::node* n, const char* key) {
  if (n == nullptr) return nullptr;
  if (auto t = n->as_table()) return t;
  throw typeError{std::string("toml: cannot decode ") + key + ": not a table"};
}

const toml::array* array(const toml::node* n, const char* key) {
  if (n == nullptr) return nullptr;
  if (auto a = n->as_array()) return a;
  throw typeError{std::string("toml: cannot decode ") + key + ": not an array"};
}

uvPackage decodePackage(const toml::node& n) {
  const toml::table* t = table(&n, "package");
  uvPackage p;
  p.Name = text(t->get("name"), "name");
  p.Version = text(t->get("version"), "version");
  if (const auto* src = table(t->get("source"), "source")) {
    // The keys tell the kind of source, such as "registry" or "editable", and Parse tests for
    // them. A value that is not a string fails the decoding.
    for (const auto& [k, v] : *src) p.Source[std::string(k.str())] = text(&v, "source");
  }
  if (const auto* groups = table(t->get("dev-dependencies"), "dev-dependencies")) {
    for (const auto& [group, list] : *groups) {
      auto& deps = p.DevDependencies[std::string(group.str())];
      if (const auto* a = array(&list, "dev-dependencies")) {
        // The pointer is not null here: the node exists, and one that is no table throws.
        for (const auto& d : *a) deps.push_back({text(table(&d, "dependency")->get("name"), "name")});
      }
    }
  }
  return p;
}

}  // namespace

Error DecodeLockFile(std::string_view content, uvLockFile& out) {
  // Tables nested through dotted keys are built, and freed, recursively.
  RETURN_IF_ERROR(nesting::CheckTOML(content));
  try {
    toml::table doc = toml::parse(content);
    if (const auto* pkgs = array(doc.get("package"), "package")) {
      // Appending one by one is what keeps the earlier packages when a later one throws.
      for (const auto& n : *pkgs) out.Packages.push_back(decodePackage(n));
    }
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e;
    return Error::New(msg.str());
  } catch (const typeError& e) {
    return Error::New(e.what);
  }
  return {};
}

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto content = files.ReadFile(path);
  if (!content.ok()) {
    logger::Warnf("Failed to read file %s: %v", path, content.error());
    return {};
  }
  uvLockFile lock;
  if (Error e = DecodeLockFile(*content, lock)) {
    logger::Warnf("Failed to parse uv.lock: %v", e);
  } else {
    // This covers the editable and virtual entries too, which are dropped below: the project's own
    // groups usually stand there. After a decoding error it is skipped, so no package is marked.
    for (const auto& p : lock.Packages) {
      for (const auto& [group, deps] : p.DevDependencies) {
        for (const auto& d : deps) lock.DevDependencies.push_back(d.Name);
      }
    }
  }
  const std::set<std::string> dev(lock.DevDependencies.begin(), lock.DevDependencies.end());
  std::vector<Package> out;
  for (const auto& up : lock.Packages) {
    // The project and its workspace members are no dependency of it.
    if (up.Source.count("editable") || up.Source.count("virtual")) continue;
    // Without the package-URL fields set below, the package is still listed by name and version.
    Package p{.Name = up.Name, .Version = up.Version};
    // A local folder or file is no PyPI release, whatever its name; a git
    // or URL source is the named project at that version.
    if (!up.Source.count("path") && !up.Source.count("directory")) {
      p.PurlType = "pypi";
      p.PurlName = python::PurlName(up.Name);
    }
    // The match is by exact text: a group naming "pytest" does not mark a package called "Pytest".
    p.DevDependency = dev.count(up.Name) > 0;
    out.push_back(std::move(p));
  }
  return out;
}

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return NewCollector("python-uv", kTopic, Parse); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::uvlock
