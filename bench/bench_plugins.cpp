// Loading every built-in plug-in: each waits for its interpreter (a
// collection plug-in until its first event, a discovery plug-in until a
// target answers otherwise than the build recorded). The full load (every
// interpreter sandboxed, constants installed, init.lua run and its lifecycle
// checked, as for a user's tree) is measured beside it.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "internal/luaplugin/embedded.h"
#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/luaplugin.h"

namespace {

void loadRepeatedly(benchmark::State& state, const std::shared_ptr<kestrix::luaplugin::loader::PluginFS>& tree) {
  for (auto _ : state) {
    kestrix::luaplugin::loader::PluginLoader l(tree, "embedded");
    (void)l.LoadPlugins();
    benchmark::DoNotOptimize(l.GetLoadedDiscoveryPlugins().size());
    l.Close();
  }
}

void BM_LoadBuiltInTree(benchmark::State& state) { loadRepeatedly(state, kestrix::luaplugin::EmbeddedTree()); }
BENCHMARK(BM_LoadBuiltInTree)->Unit(benchmark::kMillisecond);

void BM_LoadBuiltInTreeInFull(benchmark::State& state) {
  std::map<std::string, std::string> files;
  for (const auto& f : kestrix::luaplugin::EmbeddedFiles()) files.emplace(std::string(f.Path), std::string(f.Data));
  loadRepeatedly(state, kestrix::luaplugin::loader::NewMemFS(files, &kestrix::luaplugin::EmbeddedChunks()));
}
BENCHMARK(BM_LoadBuiltInTreeInFull)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
