// De-duplicating the findings of a 50,000-package lock file.
#include <benchmark/benchmark.h>

#include "internal/findingFactory/findingFactory.h"
#include "internal/postprocess/dedup.h"

namespace kestrix::postprocess {
namespace {

std::vector<findings::PackageFindingPtr> MakeFindings(int n) {
  std::vector<findings::PackageFindingPtr> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string name = i % 3 == 0 ? "@scope" + std::to_string(i % 100) + "/pkg" + std::to_string(i) : "pkg" + std::to_string(i);
    auto f = findingFactory::NewPackageFinding(name, "library");
    f->SetVersion("1." + std::to_string(i % 50) + "." + std::to_string(i % 7));
    f->SetPURL(packageurl::NewPackageURL("npm", "", name, f->GetVersion()));
    f->AppendSourceAnalyzerProperties("javascript-npm-packagelock", "npm");
    f->AppendSourcePathProperty("/srv/app/package-lock.json");
    out.push_back(std::move(f));
  }
  return out;
}

void BM_Dedup50kPackages(benchmark::State& state) {
  const auto findings = MakeFindings(50000);
  for (auto _ : state) {
    state.PauseTiming();
    auto list = findings;
    SeenKeys seen;
    ArtifactTable table;
    state.ResumeTiming();
    deduplicateInPlace(list, seen, table);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_Dedup50kPackages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::postprocess
