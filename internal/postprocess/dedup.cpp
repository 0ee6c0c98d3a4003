#include "internal/postprocess/dedup.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace kestrix::postprocess {
namespace {

const std::string& SourcePathName() {
  static const std::string n = properties::Prefixed("source_path");
  return n;
}

bool IsOSPackageType(const packageurl::PackageURLPtr& purl) {
  if (!purl) return false;
  const std::string& t = purl->Type;
  return t == "rpm" || t == "deb" || t == "apk" || t == "bsd";
}

constexpr std::string_view kJar = ".jar";

// The two sides of the first ".jar" as views of s.
std::pair<std::string_view, std::string_view> splitAtFirstJar(std::string_view s) {
  auto i = s.find(kJar);
  if (i == std::string_view::npos) return {s, {}};
  return {s.substr(0, i), s.substr(i + kJar.size())};
}

void makeDeduplicationKey(const findings::PackageFinding& f, std::string& key);

}  // namespace

// Up to three quarters of the slots are taken.
void SeenKeys::Reserve(std::size_t n) {
  std::size_t want = slots_.empty() ? 64 : slots_.size();
  while (n * 4 > want * 3) want *= 2;
  if (want != slots_.size()) rehash(want);
}

bool SeenKeys::Insert(std::string_view key) { return insert(key, nullptr); }

bool SeenKeys::Insert(std::string_view key, const findings::PackageFinding& owner) { return insert(key, &owner); }

bool SeenKeys::insert(std::string_view key, const findings::PackageFinding* owner) {
  Reserve(count_ + 1);
  const auto h = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (s.ref == nullptr) {
      if (owner != nullptr) {
        s = {owner, static_cast<std::uint32_t>(key.size()), h};
      } else {
        std::string_view kept = keep(key);
        s = {kept.data(), static_cast<std::uint32_t>(kept.size()) | kKeptText, h};
      }
      ++count_;
      return true;
    }
    if (s.hash == h && s.keySize() == key.size() && same(s, key)) return false;
  }
}

bool SeenKeys::same(const Slot& s, std::string_view key) {
  if (s.size & kKeptText) return std::string_view(static_cast<const char*>(s.ref), s.keySize()) == key;
  makeDeduplicationKey(*static_cast<const findings::PackageFinding*>(s.ref), ownerKey_);
  return ownerKey_ == key;
}

void SeenKeys::rehash(std::size_t slots) {
  auto old = std::move(slots_);
  slots_ = decltype(slots_)(slots);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.ref == nullptr) continue;
    std::size_t i = s.hash & mask;
    while (slots_[i].ref != nullptr) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

std::string_view SeenKeys::keep(std::string_view key) {
  if (key.empty()) return {"", 0};  // a non-null text marks the slot taken
  if (blockSize_ - blockUsed_ < key.size()) {
    blockSize_ = std::max<std::size_t>(64 * 1024, key.size());
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize_));
    blockUsed_ = 0;
  }
  char* at = blocks_.back().get() + blockUsed_;
  std::copy(key.begin(), key.end(), at);
  blockUsed_ += key.size();
  return {at, key.size()};
}

std::string stripAfterFirstJar(std::string_view s) { return std::string(splitAtFirstJar(s).first); }

std::string extractPathAfterJarArtifact(std::string_view s) { return std::string(splitAtFirstJar(s).second); }

namespace {

// The key of f written into key, which is emptied first: one buffer serves
// a whole list.
void makeDeduplicationKey(const findings::PackageFinding& f, std::string& key) {
  key.clear();
  if (const auto& purl = f.GetPURL()) purl->AppendTo(key);
  if (key.empty()) key.append(f.GetName()).append("@").append(f.GetVersion());
  auto appendSource = [&](std::string_view src) {
    auto [before, after] = splitAtFirstJar(src);
    key.append("-").append(before).append("-").append(after);
  };
  // The source path is read where it stands, not copied out.
  if (!f.WithPropertyValue(SourcePathName(), appendSource)) appendSource({});
}

}  // namespace

std::string createDeduplicationKey(const findings::PackageFinding& f) {
  std::string key;
  makeDeduplicationKey(f, key);
  return key;
}

void addArtifactsToMap(const findings::PackageFinding& f, ArtifactTable& artifacts) {
  std::string purl = packageurl::String(f.GetPURL());
  for (const auto& path : f.GetArtifacts()) {
    artifacts.insert_or_assign(stripAfterFirstJar(path), ArtifactData{f.GetBomRef(), purl});
  }
}

void addDuplicationProperty(const std::vector<findings::PackageFindingPtr>& list, const ArtifactTable& artifacts) {
  static const std::string kIsDup = properties::Prefixed("is_duplicate_package");
  static const std::string kDupPURL = properties::Prefixed("duplicate_purl");
  if (artifacts.empty()) return;  // no operating-system package owns a file
  for (const auto& f : list) {
    if (IsOSPackageType(f->GetPURL())) continue;
    std::string src = f->GetPropertyValue(SourcePathName());
    if (src.empty()) continue;
    auto it = artifacts.find(stripAfterFirstJar(src));
    if (it == artifacts.end()) continue;
    f->AppendComponentProperty({{kIsDup, "true"}, {kDupPURL, it->second.PURL}});
  }
}

void deduplicateInPlace(std::vector<findings::PackageFindingPtr>& list, SeenKeys& seen, ArtifactTable& artifacts) {
  seen.Reserve(seen.size() + list.size());
  std::string key;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto& f = list[i];
    if (!f) continue;
    makeDeduplicationKey(*f, key);
    if (!seen.Insert(key, *f)) continue;
    const auto& nested = f->GetNestedPackages();
    // The reduced nested list is not stored back: the record keeps all of
    // its nested findings; the walk records their keys and artifacts.
    if (!nested.empty()) (void)deduplicateRecursive(nested, seen, artifacts);
    if (IsOSPackageType(f->GetPURL())) addArtifactsToMap(*f, artifacts);
    if (kept != i) list[kept] = std::move(f);
    ++kept;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
  addDuplicationProperty(list, artifacts);
}

std::vector<findings::PackageFindingPtr> deduplicateRecursive(const std::vector<findings::PackageFindingPtr>& list,
                                                              SeenKeys& seen, ArtifactTable& artifacts) {
  std::vector<findings::PackageFindingPtr> out = list;
  deduplicateInPlace(out, seen, artifacts);
  return out;
}

}  // namespace kestrix::postprocess
