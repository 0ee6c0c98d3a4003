// De-duplicating the findings of a 50,000-package lock file.
#include <benchmark/benchmark.h>

#include <optional>

#include "internal/findingFactory/findingFactory.h"
#include "internal/postprocess/dedup.h"
#include "internal/testutil/affinity.h"
#include "internal/testutil/benchlock.h"

namespace kestrix::postprocess {
namespace {

// As the lock reader makes them: scoped names in a namespace, a fifth of
// them development dependencies. With repeats, every fourth finding is one
// met 1,000 findings before.
std::vector<findings::PackageFindingPtr> MakeFindings(int n, bool repeats) {
  std::vector<findings::PackageFindingPtr> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const int id = repeats && i % 4 == 3 && i >= 1000 ? i - 1000 : i;
    const testutil::BenchLockPackage pkg = testutil::BenchLockPackageAt(static_cast<std::size_t>(id));
    auto f = findingFactory::NewPackageFinding(pkg.FullName(), "library");
    f->SetVersion(pkg.version);
    auto purl = packageurl::NewPackageURL("npm", pkg.scope, pkg.name, f->GetVersion());
    if (pkg.dev) purl->AddQualifier("dev_dependency", "true");
    f->SetPURL(std::move(purl));
    f->AppendSourceAnalyzerProperties("javascript-npm-packagelock", "npm");
    f->AppendSourcePathProperty("/srv/app/package-lock.json");
    out.push_back(std::move(f));
  }
  return out;
}

// First argument 1: on one processor (the caller's thread alone); 0: the
// processors the process may use. Second: 1 with repeated packages.
void BM_Dedup50kPackages(benchmark::State& state) {
  std::optional<testutil::OneProcessor> pin;
  if (state.range(0) == 1) pin.emplace();
  const auto findings = MakeFindings(50000, state.range(1) == 1);
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<std::vector<findings::PackageFindingPtr>> list(findings);
    std::optional<SeenKeys> seen(std::in_place);
    ArtifactTable table;
    state.ResumeTiming();
    deduplicateInPlace(*list, *seen, table);
    benchmark::DoNotOptimize(list->data());
    state.PauseTiming();
    list.reset();
    seen.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_Dedup50kPackages)->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::postprocess
