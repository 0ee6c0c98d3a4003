#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "internal/analyzers/analyzers.h"
#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"
#include "internal/config/config.h"
#include "internal/luaplugin/luaplugin.h"
#include "pkg/sbomclient/documentsink.h"

namespace kestrix::core::coreV1 {

// The core run: one configuration record in, one SBOM document out.
struct CoreV1 {
  Result<std::string> AnalyzeArtifact(config::Config cfg) const;
  // The same run with the document handed to sink in pieces as it is
  // encoded, never held whole; the sink's first error ends the run.
  Error AnalyzeArtifactTo(config::Config cfg, const sbomclient::DocumentSink& sink) const;
};

// The deadline of a time limit in seconds from now; none when the limit is
// too large for the clock.
std::optional<Context::Clock::time_point> DeadlineAfter(Context::Clock::time_point now, std::int64_t seconds);

// The run over an artifact that is already made: plug-ins, the four steps
// under the time limit, encoding, and the release on every way out. The run
// shares ownership of everything the worker uses, so a caller whose deadline
// passed may return while the worker finishes its step; such a worker is
// joined when the process's statics go. With a sink the document goes to it
// and the text returned is empty.
using PluginSetup = std::function<Result<std::shared_ptr<luaplugin::PluginManager>>(
    bool enableBuiltIn, const std::string& customDir, bool override, analyzers::AnalyzerRegistry& registry)>;
Result<std::string> runArtifact(std::shared_ptr<config::Config> cfg, std::shared_ptr<artifacts::Artifact> artifact,
                                std::shared_ptr<analyzers::AnalyzerRegistry> registry,
                                const PluginSetup& setupPlugins = luaplugin::SetupPlugins,
                                const sbomclient::DocumentSink* sink = nullptr);

// False in sanitizer builds, whose leak check must see everything freed:
// there nothing is left to the end of the process.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMayLeaveToExit = false;
#else
inline constexpr bool kMayLeaveToExit = true;
#endif

// For the program's entry only: from now on a run's artifact, registry and
// plug-ins are not destroyed after the run (their clean-up, Close and Exit,
// still runs) but left to the end of the process, which frees them at once.
// Has no effect in sanitizer builds, whose leak check must see everything.
void LeaveRunsToProcessExit();

}  // namespace kestrix::core::coreV1
