// Reading the bench's 50,000-package lock file (13.5 MB, as bench/lockfiles.sh
// writes it) the way Parse reads a big one: in windows, with runs read ahead
// by workers, then put in order. Arg: the runs at once, the main read's
// included (1: the main read alone).
#include <benchmark/benchmark.h>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/npmPackagelock/npmPackagelock.h"
#include "internal/testutil/benchlock.h"
#include "internal/testutil/files.h"

namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock {
namespace {

// The lock of bench/lockfiles.sh, indented as json.dump(indent=2) writes it.
std::string benchLock() {
  std::string text = "{\n  \"name\": \"bench\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n"
                     "  \"requires\": true,\n  \"packages\": {\n    \"\": {\n      \"name\": \"bench\",\n"
                     "      \"version\": \"1.0.0\"\n    }";
  for (std::size_t i = 0; i < 50000; ++i) {
    const testutil::BenchLockPackage pkg = testutil::BenchLockPackageAt(i);
    const std::string name = pkg.FullName();
    text += ",\n    \"node_modules/" + name + "\": {\n      \"version\": \"" + pkg.version +
            "\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/x.tgz\",\n      \"integrity\": \"sha512-" +
            std::string(86, 'a') + "\",\n      \"dev\": " + (pkg.dev ? "true" : "false") + "\n    }";
  }
  return text + "\n  }\n}";
}

void BM_ReadBenchLock(benchmark::State& state) {
  static testutil::TempDir dir("kx-npm-bench-");
  static const std::size_t size = [] {
    const std::string text = benchLock();
    testutil::WriteFile(dir / "package-lock.json", text);
    return text.size();
  }();
  auto files = os::testartifact::NewTestArtifact(dir.path());
  const auto runs = static_cast<std::size_t>(state.range(0));
  std::vector<std::uint64_t> splits;
  for (std::size_t i = 1; i < runs; ++i) splits.push_back(size / runs * i);
  for (auto _ : state) {
    const RangedRead read = ReadInRanges(*files, "/package-lock.json", std::size_t{256} << 10, splits, 0, false);
    if (!read.Told || read.Entries != 50001) state.SkipWithError("the read did not tell");
    benchmark::DoNotOptimize(read.Entries);
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_ReadBenchLock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::analyzers::packageCollectors::proglang::npmPackagelock
