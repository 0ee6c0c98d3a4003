// Test-only probe: builds a request stack the way the service clients do
// and calls it once, so the stack can be checked from a shell against the
// loopback fake service. Not part of the product's command line.
//
//   kx-probe get  (--url URL | --serve SCRIPT_JSON --path /p) [--timeout-ms N] [--log]
//   kx-probe post (--url URL | --serve SCRIPT_JSON --path /p) --body TEXT [...]
//   kx-probe chain --url URL   signs a GET with the credentials the loaded
//                              configuration's chain finds
//   kx-probe metadata --path P [--path2 P2] [--dynamic]   reads instance
//                              metadata as a local-host scan does
//   kx-probe assume-role | assume-role-web-identity (--url URL | --serve ...)
//       [--role-qrn R] [--session S] [--duration N] [--empty-policies]
//       [--token T] [--empty-input]   one call of the token service client
//                              built from the loaded configuration
//   kx-probe portal-credentials --token T --account A --role R
//   kx-probe oidc-token --client-id C --client-secret S --grant-type G --refresh-token R
//   kx-probe oidc-duv --client-id C --grant-type G [--access-key K --secret-key S]
//   kx-probe signin-token --client-id C --grant-type G --refresh-token R
//   kx-probe login --cache FILE    refreshes a login session's credentials
//                              (the identity commands take --serve with --path "")
// With --serve the fake is started on a loopback port and the requests it
// received are printed after the call, one JSON line each.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "wexby/errors.h"
#include "wexby/middleware/logger.h"
#include "wexby/testkit/fake_server.h"
#include "wexby/transport/http/client_handler.h"
#include "wexby/transport/http/curl_client.h"
#include "wexby/transport/http/middlewares.h"
#include "zel-sdk-v2/testkit/probe_calls.h"

using namespace wexby;
using namespace wexby::transport::http;
using namespace wexby::middleware;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kx-probe get|post|sign4a [options]\n";
    return 2;
  }
  std::map<std::string, std::string> opt;
  std::string cmd = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) continue;
    std::string v = (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) ? argv[++i] : "true";
    opt[a.substr(2)] = v;
  }
  std::unique_ptr<testkit::FakeServer> srv;
  std::string url = opt["url"];
  if (opt.count("serve")) {
    auto s = testkit::FakeServer::Start(nlohmann::json::parse(opt["serve"]));
    if (!s) {
      std::cerr << "fake server: " << s.error().Message() << "\n";
      return 2;
    }
    srv = std::move(*s);
    url = srv->URL() + opt["path"];
  }
  int rc = zel::testkit::RunProbe(cmd, url, opt);
  if (srv)
    for (const auto& r : srv->Requests()) std::cout << r.dump() << "\n";
  return rc;
}
