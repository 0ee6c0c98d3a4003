// Loading every built-in plug-in: one interpreter per plug-in, sandboxed,
// constants installed, init.lua run and its lifecycle checked.
#include <benchmark/benchmark.h>

#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/luaplugin.h"

namespace {

void BM_LoadBuiltInTree(benchmark::State& state) {
  auto tree = kestrix::luaplugin::EmbeddedTree();
  for (auto _ : state) {
    kestrix::luaplugin::loader::PluginLoader l(tree, "embedded");
    (void)l.LoadPlugins();
    benchmark::DoNotOptimize(l.GetLoadedDiscoveryPlugins().size());
    l.Close();
  }
}
BENCHMARK(BM_LoadBuiltInTree)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
