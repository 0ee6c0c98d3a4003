// Building the findings of a 50,000-package lock file as the npm lock
// collector hands them to the frame: the list announced, then taken at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/analyzers/packageCollectors/proglang/javascript/javascript.h"
#include "internal/common/recordpool.h"
#include "internal/logger/logger.h"
#include "internal/testutil/affinity.h"
#include "internal/testutil/benchlock.h"

namespace kestrix::analyzers::packageCollectors::proglang {
namespace {

constexpr const char* kTopic = "EventNameBenchLock";

struct Entry {
  std::string name, version;
  bool dev;
};

// The names and versions of the bench's lock file (bench/lockfiles.sh).
std::vector<Entry> lockEntries(std::size_t n) {
  std::vector<Entry> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    testutil::BenchLockPackage pkg = testutil::BenchLockPackageAt(i);
    out.push_back({pkg.FullName(), std::move(pkg.version), pkg.dev});
  }
  return out;
}

// The record blocks for n packages made ready, as the parse's announcements
// have them ready by the time a real lock file's list is built.
void readyBlocks(std::size_t n) {
  const std::size_t blocks = (n * kPoolBytesPerPackage + recordpool::kBlockRoom - 1) / recordpool::kBlockRoom;
  recordpool::Expect(blocks * recordpool::kBlockRoom);
  while (recordpool::BlocksReady() < blocks) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

// First argument 1: on one processor (the caller builds all); 0: the
// processors the process may use (runs on worker threads).
void BM_BuildLockFindings(benchmark::State& state) {
  std::optional<testutil::OneProcessor> pin;
  if (state.range(0) == 1) pin.emplace();
  const auto entries = lockEntries(50000);
  auto parse = [&](artifacts::FS&, const std::string&, const Environment& env, const EmitFunc& emit) {
    if (env.ExpectPackages) env.ExpectPackages(entries.size());
    EmitPackages(env, emit, entries.size(), [&](std::size_t i, Package& scratch) -> const Package& {
      const Entry& e = entries[i];
      scratch = javascript::NpmPackage(e.name, std::string(e.version));
      scratch.DevDependency = e.dev;
      return scratch;
    });
  };
  for (auto _ : state) {
    state.PauseTiming();
    auto art = os::testartifact::NewTestArtifact();
    auto c = NewStreamingCollector("npm", kTopic, parse);
    if (!c->Init(*art).ok()) state.SkipWithError("init");
    readyBlocks(entries.size());
    state.ResumeTiming();
    art->PublishEvent(kTopic, "javascript-npm-packagelock", {"/srv/app/package-lock.json"}, {});
    benchmark::DoNotOptimize(art->PackageFindings().size());
    state.PauseTiming();
    art.reset();  // the findings go back to the pool outside the timing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_BuildLockFindings)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// One finding after another on the caller's thread: the cost of a finding.
void BM_BuildFindingNpm(benchmark::State& state) {
  const auto entries = lockEntries(10000);
  Environment env{"javascript-npm-packagelock", "npm", {}, nullptr};
  const std::string path = "/srv/app/package-lock.json";
  std::vector<findings::PackageFindingPtr> found;
  found.reserve(entries.size());
  for (auto _ : state) {
    state.PauseTiming();
    readyBlocks(entries.size());
    state.ResumeTiming();
    Package scratch;
    for (const auto& e : entries) {
      scratch = javascript::NpmPackage(e.name, std::string(e.version));
      scratch.DevDependency = e.dev;
      found.push_back(BuildFinding(scratch, path, env));
    }
    state.PauseTiming();
    found.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size()));
}
BENCHMARK(BM_BuildFindingNpm)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang
