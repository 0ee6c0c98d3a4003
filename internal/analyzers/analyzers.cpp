#include "internal/analyzers/analyzers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "internal/analyzers/scancontext.h"
#include "internal/common/taskgroup.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::analyzers {

namespace {

thread_local const Context* currentScan = nullptr;

// Makes ctx the task's scan context while a scanner runs.
class scanContextScope {
 public:
  explicit scanContextScope(const Context& ctx) : saved_(currentScan) { currentScan = &ctx; }
  ~scanContextScope() { currentScan = saved_; }
  scanContextScope(const scanContextScope&) = delete;
  scanContextScope& operator=(const scanContextScope&) = delete;

 private:
  const Context* saved_;
};

void RunScanner(const Context& ctx, const FileScannerPtr& scanner, const PropertyList& props) {
  scanContextScope scope(ctx);
  try {
    scanner->ScanFiles(ctx, props);
  } catch (const std::exception& e) {
    logger::Warnf("file scanner %q stopped on an unexpected error: %s", scanner->GetFileScannerName(), e.what());
  } catch (...) {
    logger::Warnf("file scanner %q stopped on an unexpected error", scanner->GetFileScannerName());
  }
}

void RunCandidates(const Context& ctx, RuleBasedFileScanner& ruled, const FileScannerPtr& scanner,
                   const std::vector<std::string>& candidates, const PropertyList& props) {
  scanContextScope scope(ctx);
  try {
    ruled.ScanCandidates(ctx, candidates, props);
  } catch (const std::exception& e) {
    logger::Warnf("file scanner %q stopped on an unexpected error: %s", scanner->GetFileScannerName(), e.what());
  } catch (...) {
    logger::Warnf("file scanner %q stopped on an unexpected error", scanner->GetFileScannerName());
  }
}

// The rules of several scanners, looked up together: one pass over a list
// gives every scanner the paths that pass its rules.
class ruleIndex {
 public:
  void add(std::size_t id, const FileRules& r) {
    for (const auto& b : r.BaseNames) byBase_[b].push_back(id);
    for (const auto& x : r.Suffixes) {
      if (x.empty()) continue;
      bySuffix_[x.size()][x].push_back(id);
      suffixLast_[static_cast<unsigned char>(x.back())] = true;
    }
    for (const auto& c : r.Contains) {
      if (c.size() < 2) {
        shortContains_.emplace_back(c, id);
        continue;
      }
      auto a = static_cast<unsigned char>(c[0]), b = static_cast<unsigned char>(c[1]);
      pairs_[(a << 8 | b) >> 6] |= std::uint64_t{1} << ((a << 8 | b) & 63);
      byFirst_[a].emplace_back(c, id);
      anyContains_ = true;
    }
    for (const auto& b : r.FoldedBaseNames) {
      byFoldedBase_[b].push_back(id);
      foldedSizes_.insert(b.size());
    }
    ++count_;
  }

  // out[id] gets the paths of list that pass scanner id's rules, in list order.
  void select(const Context& ctx, const artifacts::FileList& list,
              std::vector<std::vector<std::string>>& out) const {
    std::vector<std::size_t> last(out.size(), SIZE_MAX);
    std::string folded;
    auto takeOne = [&](std::size_t id, std::size_t i) {
      if (last[id] == i) return;
      last[id] = i;
      out[id].emplace_back(list[i]);
    };
    auto take = [&](const std::vector<std::size_t>& ids, std::size_t i) {
      for (std::size_t id : ids) takeOne(id, i);
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
      // The context takes a lock; a look every few thousand paths is enough.
      if ((i & 4095) == 4095 && ctx.Done()) return;
      std::string_view p = list[i];
      std::string_view base = list.BaseName(i);
      if (auto it = byBase_.find(base); it != byBase_.end()) take(it->second, i);
      // The base name as the scanners' own tests take it (trailing slashes
      // dropped); only names of a length some rule has are lowered.
      if (!byFoldedBase_.empty()) {
        std::string_view fbase = base;
        if (fbase.empty() && !p.empty()) {
          fbase = p;
          while (!fbase.empty() && fbase.back() == '/') fbase.remove_suffix(1);
          if (auto s = fbase.rfind('/'); s != std::string_view::npos) fbase.remove_prefix(s + 1);
        }
        if (foldedSizes_.count(fbase.size()) != 0) {
          folded.assign(fbase);
          for (char& c : folded) c = strutils::ToLower(c);
          if (auto it = byFoldedBase_.find(folded); it != byFoldedBase_.end()) take(it->second, i);
        }
      }
      // Most paths end with a byte no suffix ends with.
      const bool suffixable = !p.empty() && suffixLast_[static_cast<unsigned char>(p.back())];
      for (const auto& [len, table] : bySuffix_) {
        if (!suffixable || p.size() < len) break;
        if (auto it = table.find(p.substr(p.size() - len)); it != table.end()) take(it->second, i);
      }
      // Every part of two bytes or more in one pass over the path: only
      // where the two bytes there begin some part are parts compared.
      if (anyContains_) {
        const auto* d = reinterpret_cast<const unsigned char*>(p.data());
        for (std::size_t k = 0; k + 1 < p.size(); ++k) {
          const unsigned key = d[k] << 8 | d[k + 1];
          if ((pairs_[key >> 6] >> (key & 63) & 1) == 0) continue;
          for (const auto& [part, id] : byFirst_[d[k]]) {
            if (last[id] == i || part.size() > p.size() - k) continue;
            if (std::memcmp(p.data() + k, part.data(), part.size()) == 0) takeOne(id, i);
          }
        }
      }
      for (const auto& [part, id] : shortContains_) {
        if (last[id] != i && p.find(part) != std::string_view::npos) takeOne(id, i);
      }
    }
  }

 private:
  std::size_t count_ = 0;
  std::unordered_map<std::string_view, std::vector<std::size_t>> byBase_;
  std::map<std::size_t, std::unordered_map<std::string_view, std::vector<std::size_t>>> bySuffix_;
  std::array<bool, 256> suffixLast_{};
  // Parts of two bytes or more by their first byte, and a bit per pair of
  // bytes that begins one; shorter parts are searched for as they are.
  std::array<std::vector<std::pair<std::string_view, std::size_t>>, 256> byFirst_;
  std::array<std::uint64_t, 65536 / 64> pairs_{};
  bool anyContains_ = false;
  std::vector<std::pair<std::string_view, std::size_t>> shortContains_;
  std::unordered_map<std::string_view, std::vector<std::size_t>> byFoldedBase_;
  std::set<std::size_t> foldedSizes_;
};

}  // namespace

const artifacts::FileList& FileListView::Files() const {
  static const artifacts::FileList none;
  if (provider_ != nullptr) return provider_->GetScannerFileList(scannerName_);
  if (artifact_ != nullptr) return artifact_->GetFileList();
  return none;
}

Error InitAnalyzers(artifacts::Artifact& artifact, const AnalyzerRegistry& registry) {
  const auto* provider = dynamic_cast<const scopedFileListProvider*>(&artifact);
  for (const auto& scanner : registry.GetFileScanners()) {
    FileListView files = provider ? FileListView(*provider, scanner->GetFileScannerName()) : FileListView(artifact);
    RETURN_IF_ERROR(scanner->Init(artifact, std::move(files)));
  }
  for (const auto& c : registry.GetPackageCollectors()) {
    RETURN_IF_ERROR(c->Init(artifact));
  }
  for (const auto& c : registry.GetVulnerabilityCollectors()) {
    RETURN_IF_ERROR(c->Init(artifact));
  }
  return {};
}

void Analyze(const Context& ctx, const std::vector<FileScannerPtr>& scanners, const PropertyList& props) {
  // Scanners with name rules share one pass per file list; the others read
  // their lists themselves, in their own tasks, meanwhile.
  struct ruled {
    FileScannerPtr scanner;
    RuleBasedFileScanner* rules;
  };
  std::map<const artifacts::FileList*, std::vector<ruled>> byList;
  // A thread costs more than the work of a scanner with a short list (and a
  // fresh one may wait milliseconds for a core): those run here, last.
  std::vector<FileScannerPtr> here;
  TaskGroup tasks(ctx, 0);
  for (const auto& s : scanners) {
    auto* r = dynamic_cast<RuleBasedFileScanner*>(s.get());
    if (r != nullptr && r->GetFileRules() != nullptr) {
      byList[&r->GetFileListView().Files()].push_back({s, r});
      continue;
    }
    const auto* bound = dynamic_cast<const listBoundFileScanner*>(s.get());
    if ((r != nullptr && r->GetFileListView().Files().size() < kShortList) ||
        (bound != nullptr && bound->ScannedListSize() < kShortList)) {
      here.push_back(s);
      continue;
    }
    if (!tasks.Go([&ctx, s, &props] { RunScanner(ctx, s, props); })) break;
  }
  // Kept until every task has ended.
  std::vector<std::vector<std::string>> candidates;
  std::vector<ruled> order;
  for (const auto& [list, group] : byList) {
    ruleIndex index;
    for (std::size_t i = 0; i < group.size(); ++i) index.add(order.size() + i, *group[i].rules->GetFileRules());
    candidates.resize(order.size() + group.size());
    index.select(ctx, *list, candidates);
    order.insert(order.end(), group.begin(), group.end());
  }
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& r = order[i];
    const auto& c = candidates[i];
    // A scanner with nothing to look at ends at once: a thread for it would
    // cost more than its work, and most scanners have nothing on most targets.
    if (c.empty()) {
      if (ctx.Done()) break;
      RunCandidates(ctx, *r.rules, r.scanner, c, props);
      continue;
    }
    if (!tasks.Go([&ctx, r, &c, &props] { RunCandidates(ctx, *r.rules, r.scanner, c, props); })) break;
  }
  for (const auto& s : here) {
    if (ctx.Done()) break;
    RunScanner(ctx, s, props);
  }
  (void)tasks.Wait();
}

const Context& ScanContext() { return currentScan != nullptr ? *currentScan : *Context::Background(); }

void ForEachIndex(const Context& ctx, std::size_t n, std::size_t width, const std::string& what,
                  const std::function<void(std::size_t)>& fn) {
  if (Error err = kestrix::ForEachIndex(ctx, n, width, fn)) {
    logger::Warnf("%s stopped on an unexpected error: %s", what, err);
  }
}

}  // namespace kestrix::analyzers
