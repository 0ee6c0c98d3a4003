#pragma once
// A fixture home directory and environment for running the configuration
// loader in tests: the loader sees only this environment, never the test
// process's own.
#include <map>
#include <string>
#include <vector>

#include "zel-sdk-v2/config/config.h"

namespace zel::testkit {

class ConfigHome {
 public:
  // A fresh temporary directory; the environment starts as HOME=<it>.
  ConfigHome();
  ~ConfigHome();
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  const std::string& Dir() const { return dir_; }
  // Writes <home>/.zel/config or <home>/.zel/credentials (mode 0600).
  std::string WriteConfig(const std::string& text);
  std::string WriteCredentials(const std::string& text);
  // Writes a file below the home directory and returns its path.
  std::string Write(const std::string& rel, const std::string& text, unsigned mode = 0600);

  std::map<std::string, std::string> env;

  kestrix::ContextPtr Context() const;
  kestrix::Result<zel::Config> Load(const std::vector<zel::config::LoadOptionsFunc>& opts = {}) const;

 private:
  std::string dir_;
};

}  // namespace zel::testkit
