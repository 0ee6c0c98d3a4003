/*
 * Turns the raw entries of a lock file into packages under the names and versions npm means.
 * fromDocument walks the parsed document with its own stack, numbers the entries and calls settle
 * on each, as the streaming readMember does. settle works out what one entry tells alone and parks
 * a link's target key in the version field. resolveLinks needs the whole map, so it runs later, on
 * settled and sorted entries, and matches those target keys. Entries view their texts, so texts
 * and names must outlive them.
 */
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/members.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/order.h"
#include "internal/common/format.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

Error Decode(const jf::Json& v, PackageInfo& out) {
  return jf::Object(v, jf::Key{"version", out.Version}, jf::Key{"dev", out.IsDevDependency});
}

Error Decode(const jf::Json& v, DocEntry& out) {
  PackageInfo info;
  RETURN_IF_ERROR(Decode(v, info));
  out.Version = std::move(info.Version);
  out.IsDevDependency = info.IsDevDependency;
  RETURN_IF_ERROR(jf::Object(v, jf::Key{"name", out.Name}, jf::Key{"resolved", out.Resolved}, jf::Key{"link", out.Link}));
  // Points into the document, which must outlive out.
  if (v.is_object()) out.Dependencies = jf::Find(v, "dependencies");
  return {};
}

namespace {

// The version of an alias, "npm:lodash@4.17.20": the package it installs
// and that package's version; nothing for any other version.
std::optional<std::pair<std::string_view, std::string_view>> aliasOf(std::string_view version) {
  if (!version.starts_with("npm:")) return std::nullopt;
  std::string_view spec = version.substr(4);
  auto at = spec.rfind('@');
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  return std::make_pair(spec.substr(0, at), spec.substr(at + 1));
}

}  // namespace

bool settle(OpenEntry& o, Texts& texts) {
  Entry& e = o.e;
  std::string_view name = o.ownName;
  // The entry's own "name" wins over the alias's package; the version is cut down either way.
  if (auto alias = aliasOf(e.Version())) {
    if (name.empty()) name = alias->first;
    if (!e.SetVersion(alias->second)) return false;
  }
  // The path stays in front of the name, so resolveLinks can still match it. The root's empty path
  // is left unnamed, because emitEntries knows the root by its empty name.
  if (!name.empty() && !o.path.empty() && name != e.Name()) {
    std::string named;
    named.reserve(o.path.size() + 1 + name.size());
    named.append(o.path).push_back(Entry::kNamed);
    named.append(name);
    if (!e.SetNamed(texts.Keep(named), o.path.size() + 1)) return false;
  }
  if (o.isLink) {
    e.SetLink(true);
    if (!e.SetVersion(o.resolvedKey)) return false;
  }
  return true;
}

Error fromDocument(const jf::Members<DocEntry>& members, Entries& out, Texts& texts, bool walk) {
  out.reserve(members.size());
  const Error tooBig = Errorf("failed to unmarshal package-lock.json: an entry of 4 GiB or more");
  // An entry, and below it the nested objects still to read.
  struct Level {
    OpenEntry entry;
    const jf::Json* nested = nullptr;
    jf::Json::const_iterator at{};
  };
  std::vector<Level> levels;
  // A parent takes its number before the entries it nests, though it is pushed after them.
  std::size_t seq = 0;
  // The texts of a nested entry's record live only while it is read: kept.
  auto start = [&](std::string_view key, const DocEntry& info, const jf::Json* nested) {
    Level& l = levels.emplace_back();
    OpenEntry& o = l.entry;
    o.path = key;
    if (!o.e.Set(key, seq++) || !o.e.SetVersion(texts.Keep(info.Version))) return false;
    o.e.SetDev(info.IsDevDependency);
    o.ownName = texts.Keep(info.Name);
    o.resolvedKey = texts.Keep(info.Resolved);
    o.isLink = info.Link;
    if (walk && nested != nullptr && nested->is_object()) {
      l.nested = nested;
      l.at = nested->begin();
    }
    return true;
  };
  std::string nestedKey;
  for (const auto& [key, info] : members) {
    if (!start(key, info, info.Dependencies)) return tooBig;
    while (!levels.empty()) {
      Level& l = levels.back();
      if (l.nested != nullptr && l.at != l.nested->end()) {
        // Step on before descending: start may grow levels and leave l dangling, and the parent
        // must resume after this child.
        auto it = l.at++;
        if (!it.value().is_object()) continue;
        DocEntry child;
        RETURN_IF_ERROR(Decode(it.value(), child)) << "failed to unmarshal package-lock.json: key " << it.key();
        nestedKey.assign(l.entry.path).append("/node_modules/").append(it.key());
        if (!start(texts.Keep(nestedKey), child, child.Dependencies)) return tooBig;
        continue;
      }
      if (!settle(l.entry, texts)) return tooBig;
      out.push_back(l.entry.e);
      levels.pop_back();
    }
  }
  return {};
}

void resolveLinks(Entries& entries, std::deque<std::string>& names) {
  // The pointers stay good because entries is not resized until the last loop, and only entries
  // that are not links are renamed.
  std::unordered_map<std::string_view, const Entry*> linked;  // target key -> its first link
  for (const Entry& e : entries) {
    if (e.Link()) linked.emplace(e.Version(), &e);
  }
  if (linked.empty()) return;
  std::unordered_set<std::string_view> found;
  bool renamed = false;
  for (Entry& e : entries) {
    if (e.Link()) continue;
    auto it = linked.find(e.Path());
    if (it == linked.end()) continue;
    found.insert(e.Path());
    // A folder's key says nothing of the name: the link's key does.
    const bool ownName = e.Key().size() != e.Path().size() || e.nameAt != 0;
    if (ownName || e.Path().empty()) continue;
    const std::string_view linkName = it->second->Name();
    // A deque never moves its strings as it grows, so earlier entries' views hold. For
    // "packages/ui" linked as "ui", the name starts at 11 + 1 = 12.
    std::string& named = names.emplace_back(e.Path());
    named.push_back(Entry::kNamed);
    named.append(linkName);
    if (e.SetNamed(named, e.Path().size() + 1)) renamed = true;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Entry e = entries[i];
    if (e.Link()) {
      if (found.contains(e.Version())) continue;
      e.SetLink(false);
      (void)e.SetVersion({});
    }
    // kept never passes i, so no unread entry is overwritten.
    entries[kept++] = e;
  }
  entries.resize(kept);
  // Dropping links keeps the order, but a new name can move its entry.
  if (renamed) sortEntries(entries.data(), entries.data() + entries.size());
}

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
