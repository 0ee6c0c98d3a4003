// De-duplicating the findings of a 50,000-package lock file.
#include <benchmark/benchmark.h>
#include <sched.h>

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

// Arg 1: on one processor (keys made one by one); 0: the processors the
// process may use.
void BM_Dedup50kPackages(benchmark::State& state) {
  cpu_set_t saved;
  ::sched_getaffinity(0, sizeof saved, &saved);
  if (state.range(0) == 1) {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &saved)) {
        CPU_SET(i, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof one, &one);
  }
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
  ::sched_setaffinity(0, sizeof saved, &saved);
  state.SetItemsProcessed(state.iterations() * 50000);
}
BENCHMARK(BM_Dedup50kPackages)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::postprocess
