/*
 * Answers which paths of a file list match a set of names or suffixes, with an index that several
 * plug-ins can share. SelectFiles uses a FileSelection when it covers the given list and otherwise
 * tests each path with FileQuery::Matches; both ways give ascending list positions. FileSelection
 * groups paths by a hash of their name or last token, and its lookups recheck the text of each
 * candidate. SharedSelection keeps one such index for the target bound to it and guards it with a
 * mutex.
 */
#include "internal/luaplugin/plugin/selection.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "internal/strutils/strutils.h"

namespace kestrix::luaplugin::plugin {
namespace {

constexpr std::uint64_t kFNVOffset = 1469598103934665603ull;
constexpr std::uint64_t kFNVPrime = 1099511628211ull;

char foldASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The hash just picks a bucket and candidates are compared afterwards, so a collision costs time
// but never gives a wrong match.
std::uint64_t hashOf(std::string_view s) {
  std::uint64_t h = kFNVOffset;
  // The cast stops bytes from 0x80 up from being sign-extended, which would flip the upper bits of
  // h where char is signed.
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * kFNVPrime;
  return h;
}

// Hashes s as if its ASCII letters were lower case; since folding twice
// changes nothing, text already lowered hashes the same.
std::uint64_t foldedHashOf(std::string_view s) {
  std::uint64_t h = kFNVOffset;
  for (char c : s) h = (h ^ static_cast<unsigned char>(foldASCII(c))) * kFNVPrime;
  return h;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The hash of LowerUnicode(base), without making the lowered copy when the
// name is plain ASCII (where lowering is ASCII folding).
std::uint64_t lowerHashOf(std::string_view base) {
  return isASCII(base) ? foldedHashOf(base) : foldedHashOf(LowerUnicode(base));
}

// lowered is already lower-cased.
bool lowerEquals(std::string_view base, const std::string& lowered) {
  // Lowering may change the byte length outside ASCII, so the sizes can be compared first only for
  // ASCII names.
  if (!isASCII(base)) return LowerUnicode(base) == lowered;
  if (base.size() != lowered.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (foldASCII(base[i]) != lowered[i]) return false;
  }
  return true;
}

bool isSeparator(char c) { return c == '/' || c == '\\' || c == '.'; }

// What follows the last '.' or '/' of the path read with backslashes as
// slashes: every path ending with a suffix that holds a '.' or '/' has the
// suffix's own token.
std::string_view pathToken(std::string_view p) {
  // For /x/lib.tar.gz the token is gz, the same as for the suffix .tar.gz. A path that ends in a
  // separator has an empty token, as does the suffix "/".
  for (std::size_t i = p.size(); i > 0; --i) {
    if (isSeparator(p[i - 1])) return p.substr(i);
  }
  return p;
}

// The token of a suffix, or nothing when the suffix holds no '.' or '/'.
std::optional<std::string_view> suffixToken(std::string_view s) {
  // Without a separator the suffix may start in the middle of a token: "jar" also matches
  // /a/foojar, whose token is foojar, so no lookup could find it.
  for (std::size_t i = s.size(); i > 0; --i) {
    if (s[i - 1] == '.' || s[i - 1] == '/') return s.substr(i);
  }
  return std::nullopt;
}

std::vector<std::string> distinct(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// Needs the sorted order that distinct gives, since it is a binary search.
bool holds(const std::vector<std::string>& sorted, std::string_view s) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), s,
                             [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
  return it != sorted.end() && *it == s;
}

}  // namespace

std::string LowerUnicode(std::string_view s) {
  // Made once and kept for the life of the process. When the locale is missing, ASCII is still
  // folded and longer sequences are copied unchanged.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(foldASCII(static_cast<char>(c)));
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // A stray continuation byte, or a sequence cut off by the end of the text, is copied one byte
    // at a time, so odd file names pass through.
    if (len == 0 || i + len > s.size()) {
      out.push_back(s[i++]);
      continue;
    }
    // Keeps the payload bits of the lead byte. For C3 89 the length is 2 and the mask 1F, giving
    // 3; the next byte adds 9, so cp is C9, which lowers to E9 and is written as C3 A9.
    std::uint32_t cp = c & (0xFF >> (len + 1));
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok || loc == static_cast<locale_t>(nullptr)) {
      out.append(s, i, len);
      i += len;
      continue;
    }
    auto lc = static_cast<std::uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    strutils::AppendUTF8(out, lc);
    i += len;
  }
  return out;
}

std::string_view BaseName(std::string_view path) {
  auto i = path.rfind('/');
  return i == std::string_view::npos ? path : path.substr(i + 1);
}

// Only the path is read with slashes; a backslash in the suffix stays as it is and therefore never
// matches. The empty suffix matches each path.
bool HasSlashedSuffix(std::string_view path, std::string_view suffix) {
  if (suffix.size() > path.size()) return false;
  std::string_view tail = path.substr(path.size() - suffix.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = tail[i] == '\\' ? '/' : tail[i];
    if (c != suffix[i]) return false;
  }
  return true;
}

// Names for the case-insensitive kind are lowered once here, so a test has to lower just the path.
FileQuery::FileQuery(Kind kind, const std::vector<std::string>& values) : kind_(kind) {
  if (kind == kNameIcase) {
    for (const auto& v : values) values_.push_back(LowerUnicode(v));
  } else {
    values_ = values;
  }
  values_ = distinct(std::move(values_));
}

bool FileQuery::Matches(std::string_view path) const {
  switch (kind_) {
    case kName:
      return holds(values_, BaseName(path));
    case kNameIcase:
      return holds(values_, LowerUnicode(BaseName(path)));
    case kSuffix:
      return std::any_of(values_.begin(), values_.end(),
                         [&](const std::string& s) { return HasSlashedSuffix(path, s); });
  }
  return false;
}

// Keeps a pointer to the list, so the list must outlive the index. There are about four paths to a
// bucket, and at least one bucket even for an empty list.
FileSelection::FileSelection(const artifacts::FileList& list)
    : list_(&list), stamp_(list.Stamp()), size_(list.size()), buckets_(std::max<std::size_t>(1, list.size() / 4)) {
  // Too long to index: every query tests each path.
  if (list.size() >= std::numeric_limits<std::uint32_t>::max()) list_ = nullptr;
}

// Builds the table of a kind on first use; call_once makes concurrent queries wait for it and then
// share it.
const FileSelection::table& FileSelection::tableFor(FileQuery::Kind kind) const {
  table& t = tables_[kind];
  std::call_once(t.made, [&] {
    const auto& list = *list_;
    // Must hash the same part of the path, in the same way, as Select hashes the query, or
    // matching paths would sit in a bucket that is never looked at.
    auto key = [kind, &list](std::size_t i) {
      switch (kind) {
        case FileQuery::kName:
          return hashOf(list.BaseName(i));
        case FileQuery::kNameIcase:
          return lowerHashOf(list.BaseName(i));
        case FileQuery::kSuffix:
          return hashOf(pathToken(list[i]));
      }
      return std::uint64_t{0};
    };
    // Counted into first[b + 1], summed into starts, then placing advances
    // first[b] to the start of bucket b + 1; shifted back after.
    t.first.assign(buckets_ + 1, 0);
    // With two buckets and paths falling into 1, 0, 1, the counts are 0 1 2 and the starts 0 1 3.
    // Placing gives items 1 0 2 and moves first to 1 3 3; shifting back restores 0 1 3.
    for (std::size_t i = 0; i < list.size(); ++i) ++t.first[bucket(key(i)) + 1];
    for (std::size_t b = 1; b <= buckets_; ++b) t.first[b] += t.first[b - 1];
    t.items.resize(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) t.items[t.first[bucket(key(i))]++] = static_cast<std::uint32_t>(i);
    for (std::size_t b = buckets_; b > 0; --b) t.first[b] = t.first[b - 1];
    t.first[0] = 0;
  });
  return t;
}

// The address alone is not enough, since the list may have changed in place; stamp and size catch
// that. An index whose list_ was set to null covers nothing.
bool FileSelection::Covers(const artifacts::FileList& list) const {
  return list_ == &list && stamp_ == list.Stamp() && size_ == list.size();
}

// Other keys can share the bucket, so visit has to test each position itself.
template <class Visit>
void FileSelection::candidates(const table& t, std::uint64_t hash, Visit&& visit) const {
  std::size_t b = bucket(hash);
  for (std::uint32_t k = t.first[b]; k < t.first[b + 1]; ++k) visit(t.items[k]);
}

std::vector<std::size_t> FileSelection::Select(const FileQuery& q) const {
  const auto& list = *list_;
  std::vector<std::size_t> out;
  // The first query of a kind is a plain pass, which saves building a table that may never be used
  // again; the table comes with the second.
  if (asked_[q.kind()]++ == 0) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (q.Matches(list[i])) out.push_back(i);
    }
    return out;
  }
  for (const auto& v : q.values()) {
    switch (q.kind()) {
      case FileQuery::kName:
        candidates(tableFor(FileQuery::kName), hashOf(v), [&](std::uint32_t i) {
          if (list.BaseName(i) == v) out.push_back(i);
        });
        break;
      case FileQuery::kNameIcase:
        candidates(tableFor(FileQuery::kNameIcase), foldedHashOf(v), [&](std::uint32_t i) {
          if (lowerEquals(list.BaseName(i), v)) out.push_back(i);
        });
        break;
      case FileQuery::kSuffix: {
        // A path read with slashes holds no backslash to match.
        if (v.find('\\') != std::string::npos) break;
        // The bucket of .tar.gz also holds paths such as /a.gz with the same token, which the full
        // suffix test then drops.
        auto token = suffixToken(v);
        if (!token) {
          // No '.' or '/' to anchor a lookup (or the empty suffix): every path is tested.
          for (std::size_t i = 0; i < list.size(); ++i) {
            if (HasSlashedSuffix(list[i], v)) out.push_back(i);
          }
          break;
        }
        candidates(tableFor(FileQuery::kSuffix), hashOf(*token), [&](std::uint32_t i) {
          if (HasSlashedSuffix(list[i], v)) out.push_back(i);
        });
        break;
      }
    }
  }
  // Buckets are visited value by value, so positions come out of order, and /a.tar.gz is found
  // twice when both .gz and .tar.gz are asked. This restores the result of the plain pass.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void SharedSelection::Bind(const artifacts::Artifact* target) {
  std::lock_guard<std::mutex> lock(mu_);
  // A selection that served queries belongs to a scan that is over.
  if (target != target_ || used_) {
    target_ = target;
    sel_.reset();
    used_ = false;
  }
}

// Null for a target other than the bound one, which sends SelectFiles to its plain pass. The index
// is rebuilt when the list has changed, while earlier callers keep the old one through their
// shared pointer.
std::shared_ptr<const FileSelection> SharedSelection::For(const artifacts::Artifact& target) {
  std::lock_guard<std::mutex> lock(mu_);
  if (&target != target_) return nullptr;
  const auto& list = target.GetFileList();
  if (!sel_ || !sel_->Covers(list)) sel_ = std::make_shared<const FileSelection>(list);
  used_ = true;
  return sel_;
}

std::vector<std::size_t> SelectFiles(const artifacts::FileList& list, const FileSelection* sel,
                                     const FileQuery& q) {
  if (sel != nullptr && sel->Covers(list)) return sel->Select(q);
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (q.Matches(list[i])) out.push_back(i);
  }
  return out;
}

}  // namespace kestrix::luaplugin::plugin
