#pragma once
// Test support: a target over host paths, and an interpreter bound to it in
// which snippets run and come back as text.
#include <lua.hpp>

#include <memory>
#include <string>
#include <vector>

#include "internal/artifacts/artifactstest/nullartifact.h"
#include "internal/artifacts/hostfs.h"
#include "internal/common/fs.h"
#include "internal/config/config.h"

namespace kestrix::luaplugin::plugin::plugintest {

// Host paths as the target's paths, read without confinement.
class HostTarget : public artifacts::artifactstest::NullArtifact {
 public:
  artifacts::FileList Files;
  std::vector<artifacts::EnvVars> Env;
  std::string Platform = "linux";
  std::shared_ptr<config::Config> Config = std::make_shared<config::Config>();

  Result<std::unique_ptr<artifacts::File>> Open(const std::string& p) override { return artifacts::OpenHostFile(p); }
  Result<std::vector<DirEntry>> ReadDir(const std::string& p) override { return artifacts::ReadHostDir(p); }
  Result<std::string> ReadFile(const std::string& p) override {
    return artifacts::ReadHostFileCapped(p, Config.get());
  }
  Result<FileInfo> Stat(const std::string& p) override { return Lstat(p); }
  std::string GetPlatform() const override { return Platform; }
  std::shared_ptr<const config::Config> GetConfig() const override { return Config; }
  std::vector<artifacts::EnvVars> GetEnvVars() const override { return Env; }
  const artifacts::FileList& GetFileList() const override { return Files; }
};

// As HostTarget, confined to its roots as a directory scan is.
class ScopedHostTarget : public HostTarget, public artifacts::RootScoped {
 public:
  std::vector<std::string> Roots;
  std::vector<std::string> ScanRoots() const override { return Roots; }
};

// Runs chunks in a sandboxed interpreter; each result is shown as text:
// strings as they are, nil as "nil", tables as {k=v,...} with sorted keys.
class Snippets {
 public:
  explicit Snippets(artifacts::Artifact* target = nullptr);
  ~Snippets();
  // The results of "return <expr>" joined by " | "; a raised error gives "error: <message>".
  std::string Eval(const std::string& expr);
  // Runs a chunk; "" or "error: <message>".
  std::string Run(const std::string& chunk);
  lua_State* L = nullptr;
};

// A sandboxed interpreter of plug-in directory discovery/p/c/e with the
// constants installed and script run (a failing script fails the test).
lua_State* VMWith(const std::string& script);

}  // namespace kestrix::luaplugin::plugin::plugintest
