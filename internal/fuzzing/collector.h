#pragma once
// Runs a collector's parse on the fuzz input as one file of a target of its
// own (a private folder under the temporary directory, made once per
// process), as a scan would hand it over.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "internal/analyzers/packageCollectors/os/testartifact/testartifact.h"
#include "internal/analyzers/packageCollectors/proglang/frame.h"
#include "internal/fuzzing/quiet.h"

namespace kestrix::fuzzing {

namespace proglang = analyzers::packageCollectors::proglang;

// The folder goes when the process ends normally.
struct privateFolder {
  std::string path;
  privateFolder() {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx-fuzz-XXXXXX";
    if (mkdtemp(path.data()) == nullptr) __builtin_trap();
  }
  ~privateFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::shared_ptr<analyzers::packageCollectors::os::testartifact::TestArtifact> FuzzTarget() {
  static const privateFolder folder;
  static const auto target = analyzers::packageCollectors::os::testartifact::NewTestArtifact(folder.path);
  return target;
}

// The input written at the target path path (one folder below the root).
inline void WriteTargetFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  auto target = FuzzTarget();
  const std::string host = target->HostPath(path);
  const std::string parent = host.substr(0, host.rfind('/'));
  (void)::mkdir(parent.c_str(), 0755);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Every package that parse gives for the input at path becomes a finding.
inline void RunParse(const proglang::ParseFunc& parse, const std::string& path, const std::uint8_t* data,
                     std::size_t size) {
  Quiet();
  WriteTargetFile(path, data, size);
  auto target = FuzzTarget();
  proglang::Environment env{"fuzz-scanner", "fuzz-collector", {}, target.get()};
  for (const auto& pkg : parse(*target, path, env)) (void)proglang::BuildFinding(pkg, path, env);
}

inline void RunStreamingParse(const proglang::StreamParseFunc& parse, const std::string& path,
                              const std::uint8_t* data, std::size_t size) {
  Quiet();
  WriteTargetFile(path, data, size);
  auto target = FuzzTarget();
  proglang::Environment env{"fuzz-scanner", "fuzz-collector", {}, target.get()};
  parse(*target, path, env, [&](const proglang::Package& pkg) { (void)proglang::BuildFinding(pkg, path, env); });
}

// The whole collector on the input at path, in a fresh target each time (a
// target keeps what is pushed into it).
inline void RunCollector(const std::shared_ptr<analyzers::Collector>& collector, const std::string& path,
                         const std::uint8_t* data, std::size_t size) {
  Quiet();
  WriteTargetFile(path, data, size);
  auto target = analyzers::packageCollectors::os::testartifact::NewTestArtifact(FuzzTarget()->HostPath("/"));
  if (collector->Init(*target)) return;
  collector->CollectFindings("fuzz-scanner", {path}, {});
}

}  // namespace kestrix::fuzzing
