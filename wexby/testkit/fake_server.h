#pragma once
// Starts the loopback fake service (fake_server.py) for a test and stops it
// when the object goes away.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/common/result.h"

namespace wexby::testkit {

class FakeServer {
 public:
  // script: routes and options (see fake_server.py). launcher: a command
  // the server runs under (such as "ip netns exec NAME"); empty: none.
  static kestrix::Result<std::unique_ptr<FakeServer>> Start(const nlohmann::json& script,
                                                            const std::vector<std::string>& launcher = {});
  ~FakeServer();
  int Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Every request received so far, one JSON object each.
  std::vector<nlohmann::json> Requests() const;
  const std::string& LogPath() const { return log_; }

 private:
  FakeServer() = default;
  int pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
  std::string dir_, log_;
};

// The path of fake_server.py.
std::string FakeServerScript();
// True when python3 can run the fake.
bool HavePython();
// A loopback port nothing listens on.
int ClosedPort();

// First value of a header in a logged request, names matched ignoring case.
std::string HeaderOf(const nlohmann::json& request, const std::string& name);
// The still-escaped value of key in a form body, "<absent>" without the key.
std::string FormValue(const std::string& body, const std::string& key);

}  // namespace wexby::testkit
