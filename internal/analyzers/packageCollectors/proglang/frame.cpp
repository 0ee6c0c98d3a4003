#include "internal/analyzers/packageCollectors/proglang/frame.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "internal/artifacts/readcap.h"
#include "internal/common/format.h"
#include "internal/common/hugepages.h"
#include "internal/common/recordpool.h"
#include "internal/common/taskgroup.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/properties/property.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers::packageCollectors::proglang {

void ForeseePackages(std::size_t n) { recordpool::Expect(n * kPoolBytesPerPackage); }

findings::PackageFindingPtr BuildFinding(const Package& pkg, const std::string& path, const Environment& env) {
  auto f = findingFactory::NewPackageFinding(pkg.Name, pkg.Type);
  if (pkg.Resolved) f->SetVersion(pkg.Version);
  if (!pkg.PurlType.empty()) {
    auto purl = packageurl::NewPackageURL(pkg.PurlType, pkg.PurlNamespace, pkg.PurlName.empty() ? pkg.Name : pkg.PurlName,
                                          pkg.Resolved ? pkg.Version : std::string());
    for (const auto& q : pkg.Qualifiers) purl->AddQualifier(q.Key, q.Value);
    if (pkg.DevDependency) purl->AddQualifier("dev_dependency", "true");
    if (!pkg.Resolved) purl->AddQualifier("unresolved", "true");
    f->SetPURL(std::move(purl));
  }
  if (!pkg.Licenses.empty()) f->AppendLicense(pkg.Licenses);
  if (!pkg.Hashes.empty()) f->AppendHash(pkg.Hashes);
  if (!pkg.LeadingProperties.empty()) f->AppendComponentProperty(pkg.LeadingProperties);
  const std::string& source = pkg.SourcePath.empty() ? path : pkg.SourcePath;
  f->AppendSourceProperties(env.ScannerName, env.CollectorName, source, pkg.SourcePathFirst);
  if (!env.Props.empty()) f->AppendComponentProperty(env.Props);
  if (!pkg.Resolved) {
    f->AppendComponentProperty({{properties::Prefixed("unresolved_version"),
                                 pkg.UnresolvedText.empty() ? pkg.Version : pkg.UnresolvedText}});
  }
  return f;
}

namespace {

using Findings = std::vector<findings::PackageFindingPtr>;

constexpr std::size_t kMaxWorkers = 8;
// The records of this many packages fill about one record block. A list is
// built in runs of at most this many, so that a worker whose run starts on a
// block of its own (a ready one) fills that block: the workers together
// touch about as many blocks as one thread would. A shorter list takes less
// time on the caller's thread than starting workers.
constexpr std::size_t kBlockPackages = recordpool::kBlockRoom / kPoolBytesPerPackage;

// The runs a list of n packages is built in; fewer than 2: on the caller's thread.
std::size_t runsFor(std::size_t n) { return (n + kBlockPackages - 1) / kBlockPackages; }

// Helpers beside the caller for a list of n packages: one fewer than the
// runs, or than the processors the process may use.
std::size_t helpersFor(std::size_t n) {
  const std::size_t runs = runsFor(n);
  if (runs < 2) return 0;
  return std::min(runs, TaskGroup::DefaultWidth(kMaxWorkers)) - 1;
}

// Not under AddressSanitizer (kPlainHeapOnly), which may guard the room of
// a vector past its end.
constexpr bool kTouchRoom = !kPlainHeapOnly;

// Helper threads for the findings of one long list. Started when a parse
// announces the list, they first write a byte of every page of the room
// reserved for its slots (a fresh page costs a fault on its first touch),
// while the parse is still sorting; then they wait for the list or for
// their dismissal. Build hands them the list in runs.
class Crew {
 public:
  Crew(Findings& found, std::size_t helpers) : found_(found) {
    room_ = reinterpret_cast<char*>(found.data() + found.size());
    roomBytes_ = (found.capacity() - found.size()) * sizeof(Findings::value_type);
    try {
      for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this, i, helpers] { help(i, helpers); });
    } catch (const std::system_error&) {
      // Fewer helpers (none at worst): the caller builds what they do not.
    }
    std::lock_guard<std::mutex> lock(mu_);
    helpersStarted_ = helpers_.size();
  }

  ~Crew() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      dismissed_ = true;
    }
    cv_.notify_all();
    for (auto& t : helpers_) t.join();
  }

  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // The findings of at(0) .. at(n-1) appended to the list in that order,
  // each into a slot of its own. An exception of a worker is thrown here
  // once all have stopped (that of the lowest package that failed), as the
  // serial loop would have thrown it, and the list is left as it was.
  void Build(std::size_t n, const PackageAtFunc& at, const std::string& path, const Environment& env) {
    {
      // The slots must not be written while a helper still touches their room.
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return touched_ == helpersStarted_; });
    }
    base_ = found_.size();
    found_.resize(base_ + n);
    n_ = n;
    at_ = &at;
    path_ = &path;
    env_ = &env;
    failedAt_.store(n, std::memory_order_relaxed);
    const std::size_t runs = runsFor(n);
    runSize_ = (n + runs - 1) / runs;
    spans_ = std::vector<span>(runs);
    for (std::size_t r = 0; r < runs; ++r) {
      const std::size_t len = runEnd(r) - std::min(runEnd(r), r * runSize_);
      spans_[r].v.store(spanOf(0, (len + kChunk - 1) / kChunk), std::memory_order_relaxed);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      posted_ = true;
    }
    cv_.notify_all();
    work();
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return finished_ == helpersStarted_; });
    }
    if (failure_) {
      found_.resize(base_);
      std::rethrow_exception(failure_);
    }
  }

 private:
  void help(std::size_t which, std::size_t of) {
    if (kTouchRoom) {
      const std::size_t begin = roomBytes_ * which / of, end = roomBytes_ * (which + 1) / of;
      for (std::size_t at = begin; at < end; at += 4096) static_cast<volatile char*>(room_)[at] = 0;
    }
    {
      std::unique_lock<std::mutex> lock(mu_);
      ++touched_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return posted_ || dismissed_; });
      if (!posted_) return;
    }
    work();
    std::lock_guard<std::mutex> lock(mu_);
    ++finished_;
    cv_.notify_all();
  }

  // A thread builds the run it claims from its front, a chunk at a time;
  // once no run is left to claim, it takes chunks from the back of the run
  // with the most left. Runs of long names take longer than others (the
  // sorted list keeps the scoped names together), and a thread the system
  // holds back no longer holds up the rest: the others finish its run. The
  // records of a run still lie together, in its thread's block, except for
  // the chunks taken from its back.
  void work() {
    Package scratch;
    const std::size_t runs = spans_.size();
    for (std::size_t r = nextRun_++; r < runs; r = nextRun_++) {
      for (std::size_t c; takeChunk(r, true, c);) build(r, c, scratch);
    }
    for (;;) {
      std::size_t most = 0, from = runs;
      for (std::size_t r = 0; r < runs; ++r) {
        const std::size_t left = chunksLeft(r);
        if (left > most) most = left, from = r;
      }
      std::size_t c;
      if (from == runs) return;
      if (takeChunk(from, false, c)) build(from, c, scratch);
    }
  }

  // A chunk's packages: [begin, end) of the list.
  std::size_t chunkBegin(std::size_t r, std::size_t c) const { return r * runSize_ + c * kChunk; }
  std::size_t runEnd(std::size_t r) const { return std::min(n_, (r + 1) * runSize_); }

  // The chunks not yet taken of run r lie in [front, back).
  static std::uint64_t spanOf(std::uint64_t front, std::uint64_t back) { return front << 32 | back; }
  std::size_t chunksLeft(std::size_t r) const {
    const std::uint64_t v = spans_[r].v.load(std::memory_order_relaxed);
    const std::uint64_t front = v >> 32, back = v & 0xFFFFFFFF;
    return front < back ? static_cast<std::size_t>(back - front) : 0;
  }
  bool takeChunk(std::size_t r, bool fromFront, std::size_t& chunk) {
    std::uint64_t v = spans_[r].v.load(std::memory_order_relaxed);
    for (;;) {
      const std::uint64_t front = v >> 32, back = v & 0xFFFFFFFF;
      if (front >= back) return false;
      const std::uint64_t next = fromFront ? spanOf(front + 1, back) : spanOf(front, back - 1);
      if (spans_[r].v.compare_exchange_weak(v, next, std::memory_order_relaxed)) {
        chunk = static_cast<std::size_t>(fromFront ? front : back - 1);
        return true;
      }
    }
  }

  // Chunks past a package that failed are not built; those before it are,
  // so that the failure thrown is that of the lowest package, as in the
  // loop on one thread.
  void build(std::size_t r, std::size_t c, Package& scratch) {
    std::size_t i = chunkBegin(r, c);
    if (i > failedAt_.load(std::memory_order_relaxed)) return;
    const std::size_t end = std::min(runEnd(r), i + kChunk);
    try {
      for (; i < end; ++i) found_[base_ + i] = BuildFinding((*at_)(i, scratch), *path_, *env_);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu_);
      if (i < failedAt_.load(std::memory_order_relaxed)) {
        failedAt_.store(i, std::memory_order_relaxed);
        failure_ = std::current_exception();
      }
    }
  }

  // What a thread takes at a time from a run.
  static constexpr std::size_t kChunk = 256;
  struct alignas(64) span {
    std::atomic<std::uint64_t> v{0};
  };

  Findings& found_;
  char* room_ = nullptr;
  std::size_t roomBytes_ = 0;
  // The posted list; written before posted_ is set, read after.
  std::size_t base_ = 0;
  std::size_t n_ = 0;
  const PackageAtFunc* at_ = nullptr;
  const std::string* path_ = nullptr;
  const Environment* env_ = nullptr;
  std::size_t runSize_ = 0;
  std::vector<span> spans_;  // one per run
  std::atomic<std::size_t> nextRun_{0};

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t helpersStarted_ = 0;
  std::size_t touched_ = 0;   // helpers done with the room
  std::size_t finished_ = 0;  // helpers done with the list
  bool posted_ = false;
  bool dismissed_ = false;
  // The lowest package that failed (n_ while none did); its exception.
  std::atomic<std::size_t> failedAt_{0};
  std::exception_ptr failure_;
  std::vector<std::jthread> helpers_;
};

// The findings of at(0) .. at(n-1) appended to found in that order, on
// crew when the list is long (one is made when the parse did not announce
// the list); crew is done with afterwards.
void buildFindings(Findings& found, std::optional<Crew>& crew, std::size_t n, const PackageAtFunc& at,
                   const std::string& path, const Environment& env) {
  const std::size_t helpers = helpersFor(n);
  if (helpers == 0) {
    crew.reset();
    found.reserve(found.size() + n);
    Package scratch;
    for (std::size_t i = 0; i < n; ++i) found.push_back(BuildFinding(at(i, scratch), path, env));
    return;
  }
  if (!crew || found.capacity() < found.size() + n) {
    crew.reset();
    found.reserve(found.size() + n);
    crew.emplace(found, helpers);
  }
  struct done {
    std::optional<Crew>& crew;
    ~done() { crew.reset(); }
  } dismiss{crew};
  crew->Build(n, at, path, env);
}

}  // namespace

void EmitPackages(const Environment& env, const EmitFunc& emit, std::size_t n, const PackageAtFunc& at) {
  if (env.EmitList) return env.EmitList(n, at);
  Package scratch;
  for (std::size_t i = 0; i < n; ++i) emit(at(i, scratch));
}

Collector::Collector(std::string collectorName, std::string topic, StreamParseFunc parse)
    : collectorName_(std::move(collectorName)), topic_(std::move(topic)), parse_(std::move(parse)) {}

Collector::Collector(std::string collectorName, std::string topic, ParseFunc parse)
    : Collector(std::move(collectorName), std::move(topic),
                [parse = std::move(parse)](artifacts::FS& files, const std::string& path, const Environment& env,
                                           const EmitFunc& emit) {
                  const auto pkgs = parse(files, path, env);
                  EmitPackages(env, emit, pkgs.size(),
                               [&pkgs](std::size_t i, Package&) -> const Package& { return pkgs[i]; });
                }) {}

std::shared_ptr<Collector> NewCollector(std::string collectorName, std::string topic, ParseFunc parse) {
  return std::make_shared<Collector>(std::move(collectorName), std::move(topic), std::move(parse));
}

std::shared_ptr<Collector> NewStreamingCollector(std::string collectorName, std::string topic, StreamParseFunc parse) {
  return std::make_shared<Collector>(std::move(collectorName), std::move(topic), std::move(parse));
}

Error Collector::Init(artifacts::Artifact& artifact) {
  art_ = &artifact;
  return art_->SubscribeTopic(
      topic_, [this](const std::string& scanner, const std::vector<std::string>& paths, const PropertyList& props) {
        CollectFindings(scanner, paths, props);
      });
}

void Collector::CollectFindings(const std::string& scannerName, const std::vector<std::string>& paths,
                                const PropertyList& props) {
  if (!art_ || paths.empty()) return;
  Environment env{scannerName, collectorName_, props, art_};
  auto push = [&](std::vector<findings::PackageFindingPtr>& found) {
    if (found.empty()) return;
    // One push per file: the store takes its lock once, not per package.
    art_->PushPackageFinding(std::move(found));
  };
  if (parallel_ && paths.size() > 1) {
    std::vector<std::vector<Package>> parsed(paths.size());
    ForEachIndex(*Context::Background(), paths.size(), TaskGroup::DefaultWidth(8), Sprintf("collector %q", collectorName_),
                 [&](std::size_t i) {
                   parse_(*art_, paths[i], env, [&](const Package& pkg) { parsed[i].push_back(pkg); });
                 });
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::vector<findings::PackageFindingPtr> found;
      found.reserve(parsed[i].size());
      for (const auto& pkg : parsed[i]) found.push_back(BuildFinding(pkg, paths[i], env));
      push(found);
    }
    return;
  }
  Findings* current = nullptr;
  std::optional<Crew>* crew = nullptr;
  const std::string* currentPath = nullptr;
  env.ExpectPackages = [&](std::size_t n) {
    crew->reset();  // its room may move
    // Growing by doubling would copy the list and touch twice its memory.
    current->reserve(current->size() + n);
    if (std::size_t helpers = helpersFor(n)) {
      crew->emplace(*current, helpers);
      // What the parse announced (ForeseePackages) is made whole blocks, one
      // for each run: every worker then starts on a ready block.
      recordpool::Expect(runsFor(n) * recordpool::kBlockRoom - n * kPoolBytesPerPackage);
    }
  };
  env.EmitList = [&](std::size_t n, const PackageAtFunc& at) { buildFindings(*current, *crew, n, at, *currentPath, env); };
  for (const auto& path : paths) {
    Findings found;
    // Dismissed before the list goes, also when the parse throws.
    std::optional<Crew> fileCrew;
    current = &found;
    crew = &fileCrew;
    currentPath = &path;
    parse_(*art_, path, env, [&](const Package& pkg) {
      fileCrew.reset();  // its helpers may still write the room of the slots
      found.push_back(BuildFinding(pkg, path, env));
    });
    fileCrew.reset();
    push(found);
  }
}

std::vector<std::string> ChoiceOfLicenses(const std::vector<std::string>& texts) {
  std::vector<std::string> distinct;
  for (const auto& t : texts) {
    auto text = strutils::Trim(t);
    if (!text.empty() && std::find(distinct.begin(), distinct.end(), text) == distinct.end()) {
      distinct.emplace_back(text);
    }
  }
  if (distinct.size() < 2) return distinct;
  auto holdsAnd = [](std::string_view text) {
    for (auto word : SplitAll(text, " ")) {
      if (strutils::EqualFold(TrimChar(TrimChar(word, '('), ')'), "AND")) return true;
    }
    return false;
  };
  std::string out;
  for (const auto& text : distinct) {
    if (!out.empty()) out += " OR ";
    if (holdsAnd(text)) {
      out += "(" + text + ")";
    } else {
      out += text;
    }
  }
  return {out};
}

Result<std::string> ReadInsideRoot(artifacts::FS& files, const Environment& env, const std::string& path) {
  auto opened = files.Open(path);
  RETURN_IF_ERROR(opened);
  std::unique_ptr<artifacts::File> file = std::move(*opened);
  // The run's read cap, with the default when the option is not given.
  const artifacts::ReadCap cap = artifacts::ReadCapOf(env.Target != nullptr ? env.Target->GetConfig().get() : nullptr);
  std::string out;
  Error err = [&]() -> Error {
    auto info = file->Stat();
    RETURN_IF_ERROR(info);
    if (!info->IsRegular()) return Errorf("%s is not a regular file", path);
    if (artifacts::ExceedsReadCapStat(path, &*info, cap)) return {};
    char buf[16384];
    for (;;) {
      auto n = file->Read(buf, sizeof buf);
      RETURN_IF_ERROR(n);
      if (*n == 0) return {};
      out.append(buf, *n);
      // A file that grows while it is read still stops at the cap.
      if (artifacts::ExceedsReadCap(path, static_cast<std::int64_t>(out.size()), cap)) {
        out.clear();
        return {};
      }
    }
  }();
  (void)file->Close();
  if (err) return err;
  return out;
}

void WarnFileFailure(const char* what, const std::string& path, const Error& err) {
  logger::Warnf("failed to %s %s: %v", what, path, err);
}

std::optional<std::string> ReadFileOrWarn(artifacts::FS& files, const std::string& path) {
  auto text = files.ReadFile(path);
  if (!text.ok()) {
    logger::Warn(text.error());
    return std::nullopt;
  }
  return std::move(*text);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

std::string_view TrimChar(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> SplitAll(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) return {text};
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

}  // namespace kestrix::analyzers::packageCollectors::proglang
