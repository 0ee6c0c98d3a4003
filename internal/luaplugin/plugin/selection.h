#pragma once
// The file-list queries of plug-ins: by base name, by base name without
// case, by path suffix. A FileSelection reads a list once and then answers
// each query by looking its names up, so fifty plug-ins asking about one
// target cost one pass over its list instead of fifty. The plain tests
// beside it decide a single path; they answer for lists with no index.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/artifacts/artifact.h"

namespace kestrix::luaplugin::plugin {

// Lower-cases UTF-8 text code point by code point; bytes that are no valid
// UTF-8 are kept.
std::string LowerUnicode(std::string_view s);

// The text after the last '/' (the path as given, backslashes untouched).
std::string_view BaseName(std::string_view path);

// Whether the path, read with backslashes as slashes, ends with suffix.
bool HasSlashedSuffix(std::string_view path, std::string_view suffix);

// One query: what a plug-in asked for, prepared once for many paths.
class FileQuery {
 public:
  enum Kind { kName, kNameIcase, kSuffix };
  FileQuery(Kind kind, const std::vector<std::string>& values);

  Kind kind() const { return kind_; }
  // The prepared values: distinct, lower-cased for kNameIcase.
  const std::vector<std::string>& values() const { return values_; }
  bool Matches(std::string_view path) const;

 private:
  Kind kind_;
  std::vector<std::string> values_;
};

// A list's index, made one kind of query at a time: the first query of a
// kind tests every path (one pass costs less than making the index), a
// second one of the same kind makes that kind's index and looks it up.
class FileSelection {
 public:
  // list must outlive the selection and stay unchanged.
  explicit FileSelection(const artifacts::FileList& list);

  // Whether the selection was made from this list as it is now.
  bool Covers(const artifacts::FileList& list) const;
  // Positions in the list of the paths that pass, ascending.
  std::vector<std::size_t> Select(const FileQuery& q) const;

 private:
  // Paths grouped by the hash of a key: the positions of bucket b are
  // items[first[b] .. first[b + 1]), ascending.
  struct table {
    std::once_flag made;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> items;
  };
  std::size_t bucket(std::uint64_t hash) const { return static_cast<std::size_t>(hash % buckets_); }
  const table& tableFor(FileQuery::Kind kind) const;
  template <class Visit>
  void candidates(const table& t, std::uint64_t hash, Visit&& visit) const;

  const artifacts::FileList* list_;
  std::uint64_t stamp_;
  std::size_t size_;
  std::size_t buckets_;
  mutable std::atomic<int> asked_[3] = {0, 0, 0};
  mutable table tables_[3];
};

// The selection one scan's discovery plug-ins share: made at the first
// query of the scan, reused by every later one. Bind is called as each
// plug-in is bound to the scan's target, before any of them queries.
class SharedSelection {
 public:
  void Bind(const artifacts::Artifact* target);
  // Null when target is not the bound one.
  std::shared_ptr<const FileSelection> For(const artifacts::Artifact& target);

 private:
  std::mutex mu_;
  const artifacts::Artifact* target_ = nullptr;
  bool used_ = false;
  std::shared_ptr<const FileSelection> sel_;
};

// The positions of list that pass q: looked up in sel when it covers the
// list, otherwise found by testing every path.
std::vector<std::size_t> SelectFiles(const artifacts::FileList& list, const FileSelection* sel,
                                     const FileQuery& q);

}  // namespace kestrix::luaplugin::plugin
