#pragma once
// A member of a map of entries as npm means it: the name its key gives, an
// alias, a workspace folder's own name, a link, the entries format 1 nests.
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "internal/analyzers/packageCollectors/jsonfields/jsonfields.h"
#include "internal/analyzers/packageCollectors/jsonfields/reader.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/entry.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {

namespace jf = jsonfields;

// An entry as the document gives it: what PackageInfo holds, and what tells
// an alias, a workspace folder, a link and (format 1) the nested entries.
struct DocEntry {
  std::string Version;
  bool IsDevDependency = false;
  std::string Name;
  std::string Resolved;
  bool Link = false;
  const jf::Json* Dependencies = nullptr;  // in the document
};

Error Decode(const jf::Json& v, DocEntry& out);

// An entry whose object is being read: its fields so far.
struct OpenEntry {
  Entry e;
  std::string_view path;  // its key, as kept
  jf::Choice version{"version"}, dev{"dev"}, name{"name"}, link{"link"}, resolved{"resolved"},
      dependencies{"dependencies"};
  std::string_view ownName, resolvedKey;
  bool isLink = false;
  bool sawDependencies = false;
  bool inDependencies = false;  // the reader is among the members of its "dependencies"
  bool closed = false;          // its object was read to the end
};

// The entry as the file means it: an alias names the package it installs,
// an entry's own "name" (a workspace folder's, an alias's) is its name, a
// link holds the key of the entry it links to in place of a version.
bool settle(OpenEntry& o, Texts& texts);

// What a member's "dependencies" are read for: format 1 nests there the
// copies installed below a package (walked, each nested entry keyed as
// format 2 keys it); formats 2 and 3 list only ranges there (skipped); a
// worker, not knowing which map it reads, leaves a member nesting entries
// to the main read (refused: the read fails).
enum class Nested { Walk, Skip, Refuse };

// One member of a map of entries, its key, colon and value, as entries
// from seq on, handed to push, each after the ones it nests. The nesting is
// walked with a stack of its own, however deep.
template <class Push>
bool readMember(jf::Reader& r, Texts& texts, std::string& keyScratch, std::string& scratch, std::size_t& seq,
                Nested nested, std::vector<OpenEntry>& open, Push&& push) {
  std::string_view key;
  if (!r.MemberKey(key, keyScratch)) return false;
  key = texts.Keep(key);
  // Between entries a file read in pieces moves on (the key is kept).
  if (!r.Refill()) return false;
  if (r.Null()) {
    Entry e;
    if (!e.Set(key, seq++)) return r.Fail();
    push(e);
    return true;
  }
  if (r.Peek() != '{') return r.Fail();
  // The caller's, so that its room serves every member.
  open.clear();
  // The reader at an entry's '{'.
  auto begin = [&](std::string_view k) {
    OpenEntry& o = open.emplace_back();
    o.path = k;
    if (!o.e.Set(k, seq++)) return r.Fail();
    bool empty = false;
    if (!r.BeginObject(empty)) return false;
    o.closed = empty;
    return true;
  };
  // After a member's value: the next member of the object, or its end.
  auto next = [&](bool& ended) {
    bool more = false;
    if (!r.NextMember(more)) return false;
    ended = !more;
    return true;
  };
  if (!begin(key)) return false;
  std::string nestedKey;
  while (!open.empty()) {
    OpenEntry& o = open.back();
    if (o.closed) {
      if (!settle(o, texts)) return r.Fail();
      push(o.e);
      open.pop_back();
      if (open.empty()) break;
      // It was a member of its parent's "dependencies".
      OpenEntry& parent = open.back();
      bool ended = false;
      if (!next(ended)) return false;
      if (ended) {
        parent.inDependencies = false;
        if (!next(parent.closed)) return false;
      }
      continue;
    }
    std::string_view k;
    if (!r.MemberKey(k, keyScratch)) return false;
    if (o.inDependencies) {
      if (r.Peek() == '{') {
        if (nested == Nested::Refuse) return r.Fail();
        nestedKey.assign(o.path).append("/node_modules/").append(k);
        if (!begin(texts.Keep(nestedKey))) return false;
        continue;
      }
      // Format 2 and 3 list the ranges a package asks for here.
      if (!r.Skip()) return false;
      bool ended = false;
      if (!next(ended)) return false;
      if (ended) {
        o.inDependencies = false;
        if (!next(o.closed)) return false;
      }
      continue;
    }
    if (o.version.Takes(k)) {
      if (!o.e.SetVersion({})) return r.Fail();
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        if (!o.e.SetVersion(texts.Keep(v))) return r.Fail();
      }
    } else if (o.dev.Takes(k)) {
      bool d = false;
      if (!r.OptBool(d)) return false;
      o.e.SetDev(d);
    } else if (o.name.Takes(k)) {
      o.ownName = {};
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        o.ownName = texts.Keep(v);
      }
    } else if (o.resolved.Takes(k)) {
      o.resolvedKey = {};
      if (!r.Null()) {
        std::string_view v;
        if (!r.String(v, scratch)) return false;
        o.resolvedKey = texts.Keep(v);
      }
    } else if (o.link.Takes(k)) {
      bool l = false;
      if (!r.OptBool(l)) return false;
      o.isLink = l;
    } else if (o.dependencies.Takes(k)) {
      // A repeated map is left to the whole read, which keeps one.
      if (o.sawDependencies) return r.Fail();
      o.sawDependencies = true;
      if (nested == Nested::Skip) {
        if (!r.Skip()) return false;
      } else if (r.Peek() == '{') {
        bool empty = false;
        if (!r.BeginObject(empty)) return false;
        if (!empty) {
          o.inDependencies = true;
          continue;
        }
      } else if (!r.Skip()) {
        return false;
      }
    } else if (!r.Skip()) {
      return false;
    }
    if (r.Failed()) return false;
    if (!next(o.closed)) return false;
  }
  return !r.Failed();
}

// The entries of a map read from the document, as readMember reads them;
// with walk, the nested ones too.
Error fromDocument(const jf::Members<DocEntry>& members, Entries& out, Texts& texts, bool walk);

// A link (the place of a workspace or a "file:" dependency under
// node_modules) is the entry its "resolved" names: the package is listed
// once, as that entry, under the entry's own name or else the link's. A
// link to no entry of the map keeps the name of its key and no version.
// The entries stay in entryLess order; renamed keys are kept in names.
void resolveLinks(Entries& entries, std::deque<std::string>& names);

}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
