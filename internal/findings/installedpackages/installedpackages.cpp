#include "internal/findings/installedpackages/installedpackages.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <type_traits>

#include "internal/sbomencoder/cyclonedx/utils/pathclean.h"
#include "internal/sbomencoder/cyclonedx/utils/utils.h"

namespace kestrix::findings::installedpackages {
namespace utils = sbomencoder::cyclonedx::utils;
namespace {

// The findings of one file hold the same shared source list and nothing
// else, so what the filter keeps of it is the same for all of them: worked
// out once per thread, list, configuration and kind of package URL, then
// copied into each component. False (nothing done) when f holds properties
// of its own.
bool keptFromSharedList(const InstalledPackage& f, std::vector<Property>& kept, std::size_t& n,
                        const config::Config& cfg) {
  struct Memo {
    std::shared_ptr<const std::vector<Property>> list;  // held, so that its address is not reused meanwhile
    const config::Config* cfg = nullptr;
    bool debug = false;
    bool skipsSourcePath = false;
    std::vector<Property> kept;
  };
  thread_local Memo memo;
  const std::vector<Property>* list = memo.list.get();
  const bool skipsSourcePath = utils::SkipsSourcePath(f.GetPURL().get());
  if (list == nullptr || f.OnlySharedProperties(nullptr) != list || memo.cfg != &cfg ||
      memo.debug != cfg.ShouldIncludeDebugProps || memo.skipsSourcePath != skipsSourcePath) {
    std::shared_ptr<const std::vector<Property>> held;
    list = f.OnlySharedProperties(&held);
    if (list == nullptr) return false;
    memo.list = std::move(held);
    memo.cfg = &cfg;
    memo.debug = cfg.ShouldIncludeDebugProps;
    memo.skipsSourcePath = skipsSourcePath;
    memo.kept.clear();
    for (const auto& p : *list) {
      if (!utils::ShouldSkipProperty(p.Name, p.Value, f.GetPURL(), cfg)) memo.kept.push_back(p);
    }
  }
  n = memo.kept.size();
  if (kept.size() < n) kept.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    kept[i].Name = memo.kept[i].Name;
    kept[i].Value = memo.kept[i].Value;
  }
  return true;
}

// Reference, type, name, version, scope, purl and the kept properties,
// written over c; the rest of c is left to the caller. F is the finding's
// type where it is known: the record's own properties are visited where
// they stand.
template <class F>
void FillBaseComponent(Component& c, const F& f, BOMRefCounter& counter, const config::Config& cfg) {
  counter.GenerateNewBOMRefInto(c.BOMRef);
  c.Type = f.GetComponentType();
  c.Name = f.GetName();
  c.Version = f.GetVersion();
  c.Scope = f.GetScope();
  c.PackageURL.clear();
  if (const auto& purl = f.GetPURL()) purl->AppendTo(c.PackageURL);
  std::vector<Property>& kept = c.Properties ? *c.Properties : c.Properties.emplace();
  std::size_t n = 0;
  auto keep = [&](const Property& p) {
    if (utils::ShouldSkipProperty(p.Name, p.Value, f.GetPURL(), cfg)) return;
    if (n < kept.size()) {
      kept[n].Name = p.Name;
      kept[n].Value = p.Value;
    } else {
      kept.push_back(p);
    }
    ++n;
  };
  // Visited where they stand, so that writing the document copies no shared properties.
  if constexpr (std::is_same_v<F, InstalledPackage>) {
    if (!keptFromSharedList(f, kept, n, cfg)) f.VisitProperties(keep);
  } else if (const auto* own = dynamic_cast<const InstalledPackage*>(&f)) {
    own->VisitProperties(keep);
  } else {
    for (const auto& p : f.GetProperties()) keep(p);
  }
  if (n == 0) {
    c.Properties.reset();
  } else {
    kept.resize(n);
  }
}

Component BaseComponent(const PackageFinding& f, BOMRefCounter& counter, const config::Config& cfg) {
  Component c;
  FillBaseComponent(c, f, counter, cfg);
  return c;
}

using SharedProperties = std::shared_ptr<const std::vector<Property>>;

// base followed by the properties that make(key) gives, the same list for
// the same base and key: the last few are kept per thread, so the findings
// of one file share one list.
template <class Make>
SharedProperties joined(const SharedProperties& base, int kind, std::string_view a, std::string_view b, Make make) {
  struct Entry {
    SharedProperties base;  // held, so that its address is not reused meanwhile
    int kind = -1;
    std::string a, b;
    SharedProperties joined;
  };
  thread_local std::array<Entry, 4> cache;
  thread_local std::size_t next = 0;
  for (const auto& e : cache) {
    if (e.joined && e.kind == kind && e.base == base && e.a == a && e.b == b) return e.joined;
  }
  auto list = std::make_shared<std::vector<Property>>();
  if (base) *list = *base;
  make(*list);
  Entry& e = cache[next++ % cache.size()];
  e = Entry{base, kind, std::string(a), std::string(b), list};
  return list;
}

// The one copy of a type or scope text; the set only grows, and by few.
// Every finding asks for two: a thread remembers the last few it got, so
// tens of thousands of findings do not each take the lock.
const std::string* intern(const std::string& text) {
  thread_local std::array<const std::string*, 4> recent{};
  for (const std::string* t : recent) {
    if (t != nullptr && *t == text) return t;
  }
  static std::mutex mu;
  static std::set<std::string, std::less<>> texts;
  std::unique_lock<std::mutex> lock(mu);
  const std::string* t = &*texts.insert(text).first;
  lock.unlock();
  std::rotate(recent.rbegin(), recent.rbegin() + 1, recent.rend());
  recent[0] = t;
  return t;
}

const std::string& noScope() {
  static const std::string none;
  return none;
}

// A finding without a package URL of its own reads this one; nothing
// changes a package URL once it is set on a finding.
const packageurl::PackageURLPtr& noPURL() {
  static const packageurl::PackageURLPtr none = std::make_shared<packageurl::PackageURL>();
  return none;
}

template <class T>
const std::vector<T>& emptyList() {
  static const std::vector<T> none;
  return none;
}

}  // namespace

InstalledPackage::InstalledPackage(const std::string& n, const ComponentType& t)
    : componentType(intern(t)),
      scope(intern(noScope())),
      name(utils::TrimSpace(n)),
      purl() {}

void InstalledPackage::AppendArtifact(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  auto& artifactsForDeDup = extras().artifactsForDeDup;
  for (const auto& p : paths) artifactsForDeDup.push_back(utils::CleanPath(utils::TrimSpace(p)));
}

void InstalledPackage::AppendComponentProperty(const std::vector<Property>& ps) {
  props.insert(props.end(), ps.begin(), ps.end());
}

void InstalledPackage::AppendHash(const std::vector<sbomclient::Hash>& hs) {
  if (hs.empty()) return;
  auto& hashes = extras().hashes;
  hashes.insert(hashes.end(), hs.begin(), hs.end());
}

void InstalledPackage::AppendLicense(const std::vector<std::string>& ls) {
  for (const auto& l : ls) {
    auto t = utils::TrimSpace(l);
    if (!t.empty()) extras().licenses.emplace_back(t);
  }
}

void InstalledPackage::AppendNestedPackage(const std::vector<PackageFindingPtr>& pkgs) {
  for (const auto& p : pkgs) {
    if (p) extras().nestedPackageComponents.push_back(p);
  }
}

namespace {

void addAnalyzerProperties(std::vector<Property>& list, const std::string& scanner, const std::string& collector) {
  list.push_back({properties::SourceFileScannerName(), std::string(utils::TrimSpace(scanner))});
  list.push_back({properties::SourcePackageCollectorName(), std::string(utils::TrimSpace(collector))});
}

void addPathProperty(std::vector<Property>& list, const std::string& path) {
  list.push_back({properties::SourcePathName(), utils::CleanPath(utils::TrimSpace(path))});
}

}  // namespace

void InstalledPackage::AppendSourceAnalyzerProperties(const std::string& scanner, const std::string& collector) {
  auto add = [&](std::vector<Property>& list) { addAnalyzerProperties(list, scanner, collector); };
  if (!shareable()) return add(props);
  if (!hasShared_) sharedAt_ = static_cast<std::uint32_t>(props.size());
  shared_ = joined(shared_, 0, scanner, collector, add);
  hasShared_.store(true, std::memory_order_release);
}

void InstalledPackage::AppendSourcePathProperty(const std::string& path) {
  auto add = [&](std::vector<Property>& list) { addPathProperty(list, path); };
  if (!shareable()) return add(props);
  if (!hasShared_) sharedAt_ = static_cast<std::uint32_t>(props.size());
  shared_ = joined(shared_, 1, path, {}, add);
  hasShared_.store(true, std::memory_order_release);
}

void InstalledPackage::AppendSourceProperties(const std::string& scanner, const std::string& collector,
                                              const std::string& path, bool pathFirst) {
  if (hasShared_ || !shareable()) return PackageFinding::AppendSourceProperties(scanner, collector, path, pathFirst);
  // A fresh finding of a file: the file's list in one look-up, taking one
  // count, instead of a list for the first two properties and then another.
  struct Entry {
    std::string scanner, collector, path;
    bool pathFirst = false;
    SharedProperties list;
  };
  thread_local std::array<Entry, 4> cache;
  thread_local std::size_t next = 0;
  const Entry* hit = nullptr;
  for (const auto& e : cache) {
    if (e.list && e.pathFirst == pathFirst && e.path == path && e.scanner == scanner && e.collector == collector) {
      hit = &e;
      break;
    }
  }
  if (hit == nullptr) {
    auto list = std::make_shared<std::vector<Property>>();
    if (pathFirst) addPathProperty(*list, path);
    addAnalyzerProperties(*list, scanner, collector);
    if (!pathFirst) addPathProperty(*list, path);
    Entry& e = cache[next++ % cache.size()];
    e = Entry{scanner, collector, path, pathFirst, std::move(list)};
    hit = &e;
  }
  sharedAt_ = static_cast<std::uint32_t>(props.size());
  shared_ = hit->list;
  hasShared_.store(true, std::memory_order_release);
}

// Source properties join the shared list while nothing stands after it.
bool InstalledPackage::shareable() const { return !hasShared_ || sharedAt_ == props.size(); }

const std::vector<Property>* InstalledPackage::OnlySharedProperties(SharedProperties* keep) const {
  if (!hasShared_.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(expandMutex());
  if (!hasShared_.load(std::memory_order_relaxed) || !props.empty()) return nullptr;
  if (keep) *keep = shared_;
  return shared_.get();
}

std::mutex& InstalledPackage::expandMutex() const {
  struct alignas(64) stripe {
    std::mutex mu;
  };
  // Records made one after another lie side by side: a thread that walks a
  // run of them keeps to a few locks, which stay in its cache.
  static stripe stripes[256];
  const auto at = reinterpret_cast<std::uintptr_t>(this);
  return stripes[(at >> 14) % 256].mu;
}

void InstalledPackage::expand() const {
  if (!hasShared_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(expandMutex());
  if (!hasShared_.load(std::memory_order_relaxed)) return;
  props.insert(props.begin() + static_cast<std::ptrdiff_t>(sharedAt_), shared_->begin(), shared_->end());
  shared_.reset();
  hasShared_.store(false, std::memory_order_release);
}

const std::vector<Property>& InstalledPackage::GetProperties() const {
  expand();
  return props;
}

void InstalledPackage::ReplaceProperties(std::vector<Property> newProps) {
  expand();
  props = std::move(newProps);
}

std::string InstalledPackage::GetPropertyValue(const std::string& propName) const {
  std::string value;
  WithPropertyValue(propName, [&](std::string_view v) { value = v; });
  return value;
}

bool InstalledPackage::WithPropertyValue(const std::string& propName,
                                         const std::function<void(std::string_view)>& fn) const {
  bool found = false;
  VisitProperties([&](const Property& p) {
    if (!found && p.Name == propName) {
      fn(p.Value);
      found = true;
    }
  });
  return found;
}

license::License InstalledPackage::GetLicenses() const {
  return license::NewDefaultExpressionNormalizer().Normalize(GetPURL(), GetLicenseTexts());
}

void InstalledPackage::NormalizePath(const PathNormalizer& fn) {
  expand();
  for (auto& p : props) {
    if (p.Name == properties::SourcePathName()) p.Value = fn(p.Value);
  }
  for (auto& n : GetNestedPackages()) n->NormalizePath(fn);
}

InstalledPackage::Extras& InstalledPackage::extras() {
  if (!extras_) extras_ = std::make_unique<Extras>();
  return *extras_;
}

const std::vector<std::string>& InstalledPackage::GetArtifacts() const {
  return extras_ ? extras_->artifactsForDeDup : emptyList<std::string>();
}

const std::vector<sbomclient::Hash>& InstalledPackage::GetHashes() const {
  return extras_ ? extras_->hashes : emptyList<sbomclient::Hash>();
}

const std::vector<std::string>& InstalledPackage::GetLicenseTexts() const {
  return extras_ ? extras_->licenses : emptyList<std::string>();
}

const std::vector<PackageFindingPtr>& InstalledPackage::GetNestedPackages() const {
  return extras_ ? extras_->nestedPackageComponents : emptyList<PackageFindingPtr>();
}

InstalledPackage::~InstalledPackage() { delete bomRef_.load(std::memory_order_relaxed); }

const std::string& InstalledPackage::GetBomRef() const {
  if (const std::string* ref = bomRef_.load(std::memory_order_acquire)) return *ref;
  auto made = std::make_unique<const std::string>(utils::NewUUID());
  const std::string* expected = nullptr;
  if (bomRef_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    return *made.release();
  }
  return *expected;  // another thread's came first
}

void InstalledPackage::SetComponentType(const ComponentType& t) { componentType = intern(t); }

void InstalledPackage::SetScope(const ComponentScope& s) { scope = intern(s); }

void InstalledPackage::SetName(const std::string& n) { name = std::string(utils::TrimSpace(n)); }

void InstalledPackage::SetPURL(packageurl::PackageURLPtr p) {
  // Not a conditional expression: its result would be a copy of p, one more
  // count taken and dropped on the URL.
  if (p) {
    purl = std::move(p);
  } else {
    purl = noPURL();
  }
}

// Most findings never get a URL of their own: they are given the shared
// empty one here, not at construction, so that making one takes no count
// on that shared record (several threads making findings would contend).
const packageurl::PackageURLPtr& InstalledPackage::GetPURL() const { return purl ? purl : noPURL(); }

void InstalledPackage::SetVersion(const std::string& v) { version = std::string(utils::TrimSpace(v)); }

Component InstalledPackage::EncodeToCycloneDXComponent(BOMRefCounter& counter, const config::Config& cfg) const {
  Component c;
  EncodeToCycloneDXComponentInto(c, counter, cfg);
  return c;
}

void InstalledPackage::EncodeToCycloneDXComponentInto(Component& c, BOMRefCounter& counter,
                                                      const config::Config& cfg) const {
  c.MIMEType.clear();
  c.Author.clear();
  FillBaseComponent(c, *this, counter, cfg);
  c.Hashes = GetHashes();
  c.Components.clear();
  const auto& nestedPackageComponents = GetNestedPackages();
  if (!nestedPackageComponents.empty()) {
    c.Components.reserve(nestedPackageComponents.size());
    // Nested components carry only the base fields.
    for (const auto& n : nestedPackageComponents) c.Components.push_back(BaseComponent(*n, counter, cfg));
  }
  c.Licenses.clear();
  if (cfg.ShouldCollectLicenses) {
    license::License l = GetLicenses();
    if (!l.Expression.empty()) c.Licenses.push_back({l.Expression});
  }
}

}  // namespace kestrix::findings::installedpackages
