#include "internal/analyzers/packageCollectors/proglang/nodemodules/nodemodules.h"

#include <set>
#include <unordered_set>
#include <utility>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"

namespace kestrix::analyzers::packageCollectors::proglang::nodemodules {

namespace jf = jsonfields;

namespace {

// The members ParsePackageJSON reads; descriptions, scripts and dependency
// lists are skipped while parsing.
const jf::Shape& manifestShape() {
  static const jf::Shape shape = jf::Shape::Fields({{"name", jf::Shape::Whole()},
                                                    {"private", jf::Shape::Whole()},
                                                    {"version", jf::Shape::Whole()},
                                                    {"license", jf::Shape::Whole()},
                                                    {"licenses", jf::Shape::Whole()}});
  return shape;
}

std::string textOf(const jf::Json* v) { return v != nullptr && v->is_string() ? v->get<std::string>() : std::string(); }

// A licence entry: a text, or an object naming it under "type".
std::string licenseOf(const jf::Json& v) {
  if (v.is_object()) return textOf(jf::Find(v, "type"));
  return textOf(&v);
}

}  // namespace

Result<NodePackage> ParsePackageJSON(std::string_view text) {
  ASSIGN_OR_RETURN(auto doc, jf::Parse(text, manifestShape()));
  NodePackage p;
  if (doc.is_null()) return p;
  if (!doc.is_object()) return jf::TypeError(doc, "object");
  p.Name = textOf(jf::Find(doc, "name"));
  p.Ver = textOf(jf::Find(doc, "version"));
  if (const jf::Json* priv = jf::Find(doc, "private")) {
    p.Private = (priv->is_boolean() && priv->get<bool>()) ||
                (priv->is_string() && strutils::EqualFold(strutils::Trim(priv->get_ref<const std::string&>()), "true"));
  }
  std::vector<std::string> texts;
  auto addAll = [&](const jf::Json* v) {
    if (v == nullptr) return;
    if (v->is_array()) {
      for (const auto& el : *v) texts.push_back(licenseOf(el));
    } else {
      texts.push_back(licenseOf(*v));
    }
  };
  addAll(jf::Find(doc, "license"));
  std::erase_if(texts, [](const std::string& t) { return strutils::Trim(t).empty(); });
  if (texts.empty()) addAll(jf::Find(doc, "licenses"));
  p.Licenses = ChoiceOfLicenses(texts);
  return p;
}

namespace {

std::vector<Package> packageOf(const std::string& path, const Result<NodePackage>& rec) {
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
  p.Licenses = rec->Licenses;
  return {std::move(p)};
}

}  // namespace

std::vector<Package> Parse(artifacts::FS& files, const std::string& path, const Environment&) {
  auto text = files.ReadFile(path);
  return packageOf(path, text.ok() ? ParsePackageJSON(*text) : Result<NodePackage>(text.error()));
}

std::vector<std::string> LinkedManifests(artifacts::Artifact& target) {
  std::vector<std::string> out;
  bool cut = false;
  auto add = [&](const std::string& dir, const DirEntry& e) {
    if (out.size() >= kMostLinks) {
      cut = true;
      return;
    }
    out.push_back(strutils::Join(strutils::Join(dir, e.Name), "package.json"));
  };
  const auto& list = target.GetFileList();
  for (std::size_t i = 0; i < list.size() && !cut; ++i) {
    if (list.BaseName(i) != "node_modules") continue;
    const std::string dir(list[i]);
    // A dependency folder of pnpm's store links only to other store
    // entries, each walked as itself.
    if (auto store = dir.find("/.pnpm/"); store != std::string::npos && dir.substr(store + 7) != "node_modules") continue;
    auto entries = target.ReadDir(dir);
    if (!entries.ok()) continue;
    for (const auto& e : *entries) {
      // ".bin" holds the commands, ".pnpm" the store, both walked.
      if (e.Name.starts_with('.')) continue;
      if ((e.Type & ModeSymlink) != 0) {
        add(dir, e);
      } else if (e.IsDir() && e.Name.starts_with('@')) {
        const std::string scope = strutils::Join(dir, e.Name);
        auto scoped = target.ReadDir(scope);
        if (!scoped.ok()) continue;
        for (const auto& s : *scoped) {
          if ((s.Type & ModeSymlink) != 0) add(scope, s);
        }
      }
    }
  }
  if (cut) logger::Warnf("node_modules links: only the first %d are read", kMostLinks);
  return out;
}

namespace {

// The packages of the walked package.json files, then those of the links in
// node_modules folders (a workspace, a "file:" folder, a store entry), each
// link read inside the target's root and listed unless its package is
// listed already: a link is no second copy of what it points to.
class PackageCollector final : public proglang::Collector {
 public:
  PackageCollector()
      : Collector("javascript-nodejs", kTopic,
                  [this](artifacts::FS& files, const std::string& path, const Environment& env) {
                    return parse(files, path, env);
                  }) {}

  Error Init(artifacts::Artifact& artifact) override {
    target_ = &artifact;
    return Collector::Init(artifact);
  }

  void CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                       const PropertyList& props) override {
    if (target_ == nullptr || paths.empty()) return Collector::CollectFindings(scannerName, paths, props);
    // A record that is itself a link (Debian links one package's
    // package.json to another's) is read as the links are, after the
    // records of their own.
    std::vector<std::string> all, linkedRecords;
    all.reserve(paths.size());
    for (const auto& path : paths) {
      auto info = target_->Stat(path);
      if (info.ok() && (info->Mode & ModeSymlink) != 0) {
        if (links_.insert(path).second) linkedRecords.push_back(path);
      } else {
        all.push_back(path);
      }
    }
    for (auto& link : linkedRecords) all.push_back(std::move(link));
    for (auto& link : LinkedManifests(*target_)) {
      if (links_.insert(link).second) all.push_back(std::move(link));
    }
    Collector::CollectFindings(scannerName, all, props);
    links_.clear();
    listed_.clear();
  }

 private:
  std::vector<Package> parse(artifacts::FS& files, const std::string& path, const Environment& env) {
    if (!links_.contains(path)) {
      auto out = Parse(files, path, env);
      for (const auto& p : out) listed_.emplace(p.Name, p.Version);
      return out;
    }
    auto text = javascript::ReadInsideRoot(files, env, path);
    if (!text.ok() || text->empty()) {
      // Dangling, or pointing out of the root.
      logger::Debugf("linked package.json not read inside the root: %s", path);
      return {};
    }
    auto out = packageOf(path, ParsePackageJSON(*text));
    if (out.empty() || !listed_.emplace(out.front().Name, out.front().Version).second) return {};
    return out;
  }

  artifacts::Artifact* target_ = nullptr;
  // During one event: the link paths added to it, and the packages listed.
  std::unordered_set<std::string> links_;
  std::set<std::pair<std::string, std::string>> listed_;
};

}  // namespace

std::shared_ptr<analyzers::Collector> NewPackageCollector() { return std::make_shared<PackageCollector>(); }

}  // namespace kestrix::analyzers::packageCollectors::proglang::nodemodules
