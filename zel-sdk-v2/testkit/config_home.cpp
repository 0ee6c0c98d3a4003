/*
 * Makes a throwaway home directory for tests, fills it with configuration files and runs the
 * configuration loader on it through a context that carries env.
 */
#include "zel-sdk-v2/testkit/config_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zel-sdk-v2/internal/sdk/env.h"

namespace zel::testkit {

namespace fs = std::filesystem;

ConfigHome::ConfigHome() {
  std::string tmpl = (fs::temp_directory_path() / "kx-home-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself. On failure dir_ stays empty, and the destructor
  // then removes nothing.
  if (char* d = ::mkdtemp(tmpl.data())) dir_ = d;
  env["HOME"] = dir_;
}

ConfigHome::~ConfigHome() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

std::string ConfigHome::Write(const std::string& rel, const std::string& text, unsigned mode) {
  fs::path p = fs::path(dir_) / rel;
  fs::create_directories(p.parent_path());
  {
    // The inner scope closes and flushes the file before its mode is changed.
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
  }
  ::chmod(p.c_str(), mode);
  return p.string();
}

std::string ConfigHome::WriteConfig(const std::string& text) { return Write(".zel/config", text); }
std::string ConfigHome::WriteCredentials(const std::string& text) { return Write(".zel/credentials", text); }

// Reads env at the time of the call, so a test must change it first.
kestrix::ContextPtr ConfigHome::Context() const { return zel::internal::sdk::WithEnvironment(kestrix::Context::Background(), env); }

kestrix::Result<zel::Config> ConfigHome::Load(const std::vector<zel::config::LoadOptionsFunc>& opts) const {
  return zel::config::LoadDefaultConfig(Context(), opts);
}

}  // namespace zel::testkit
