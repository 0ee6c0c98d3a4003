// Encoding a document of 50,000 package findings: Debian packages with
// hashes and qualifiers, and the packages of an npm lock file.
#include <benchmark/benchmark.h>

#include <istream>
#include <optional>
#include <string_view>

#include "internal/findingFactory/findingFactory.h"
#include "internal/logger/logger.h"
#include "internal/sbomencoder/cyclonedx/cyclonedx.h"
#include "internal/testutil/affinity.h"

namespace kestrix::sbomencoder::cyclonedx {
namespace {

class QuietLogger : public logiface::Logger {
 public:
  void Debug(const FmtArgs&, const logiface::Caller&) override {}
  void Info(const FmtArgs&, const logiface::Caller&) override {}
  void Warn(const FmtArgs&, const logiface::Caller&) override {}
  void Error(const FmtArgs&, const logiface::Caller&) override {}
};

std::vector<FindingPtr> MakeDebianFindings(int n) {
  std::vector<FindingPtr> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string name = "package-" + std::to_string(i);
    auto f = findingFactory::NewPackageFinding(name, "library");
    f->SetVersion("1." + std::to_string(i % 100) + ".0+build");
    auto purl = packageurl::NewPackageURL("deb", "debian", name, f->GetVersion());
    purl->AddQualifier("arch", "amd64");
    purl->AddQualifier("distro", "debian-12");
    f->SetPURL(purl);
    f->AppendSourcePathProperty("/var/lib/dpkg/status");
    f->AppendSourceAnalyzerProperties("dpkg", "dpkg");
    f->AppendComponentProperty({{properties::Prefixed("layer_diff_id"), "sha256:0123456789abcdef"}});
    f->AppendHash({{"SHA-256", std::string(64, 'e')}});
    out.push_back(std::move(f));
  }
  return out;
}

// As the lock file scan makes them: shared source properties, one dev
// qualifier in five.
std::vector<FindingPtr> MakeLockFindings(int n) {
  std::vector<FindingPtr> out;
  out.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string name = i % 3 == 0 ? "@scope" + std::to_string(i % 100) + "/pkg" + std::to_string(i) : "pkg" + std::to_string(i);
    auto f = findingFactory::NewPackageFinding(name, "library");
    f->SetVersion("1." + std::to_string(i % 50) + "." + std::to_string(i % 7));
    auto purl = packageurl::NewPackageURL("npm", "", name, f->GetVersion());
    if (i % 5 == 0) purl->AddQualifier("dev_dependency", "true");
    f->SetPURL(purl);
    f->AppendSourceAnalyzerProperties("javascript-npm-packagelock", "npm");
    f->AppendSourcePathProperty("/srv/app/package-lock.json");
    out.push_back(std::move(f));
  }
  return out;
}

// First argument 1: the whole run on one processor (one thread encodes); 0:
// the processors the process may use (worker threads encode ahead of the
// sink). Second: 0 Debian packages, 1 lock file packages.
void BM_Encode50kPackages(benchmark::State& state) {
  logger::SetLogger(std::make_shared<QuietLogger>());
  std::optional<testutil::OneProcessor> pin;
  if (state.range(0) == 1) pin.emplace();
  auto findings = state.range(1) == 0 ? MakeDebianFindings(50000) : MakeLockFindings(50000);
  auto cfg = std::make_shared<config::Config>();
  cfg->ResourceType = 2;
  cfg->ShouldRunAsApp = true;
  cfg->PathToInputArtifact = "debian:12";
  systeminfo::DefaultSystemInfo sys;
  sys.SetOSName("Debian GNU/Linux");
  sys.SetOSVersion("12");
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto enc = NewContainerCDXSBOMEncoder(cfg, sys, {}, {});
    state.ResumeTiming();
    auto doc = enc.value()->FindingsToSBOM(findings);
    // The sink only counts: the encoding is what is measured.
    Error err = dynamic_cast<PiecewiseDocument&>(*doc.value()).WriteTo([&](std::string_view piece) {
      bytes += piece.size();
      benchmark::DoNotOptimize(piece.data());
      return Error();
    });
    if (err) state.SkipWithError(err.Message().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * 50000);
  logger::SetLogger(nullptr);
}
BENCHMARK(BM_Encode50kPackages)->ArgsProduct({{1, 0}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kestrix::sbomencoder::cyclonedx
