#include "internal/artifacts/container/credentials.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/artifacts/container/reference.h"
#include "internal/common/environment.h"
#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"

namespace kestrix::artifacts::container {

namespace {

using json = nlohmann::json;

constexpr const char* kDockerHubServer = "https://index.docker.io/v1/";

Result<std::string> base64Decode(const std::string& in) {
  std::string s(strutils::Trim(in));
  if (s.size() % 4 != 0) return Error::New("illegal base64 data");
  std::string out(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return Error::New("illegal base64 data");
  std::size_t pad = 0;
  if (!s.empty() && s.back() == '=') ++pad;
  if (s.size() > 1 && s[s.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// "https://host:port/v1/" and the like reduced to host:port.
std::string serverHost(std::string key) {
  for (const char* scheme : {"https://", "http://"}) {
    if (key.starts_with(scheme)) key = key.substr(std::strlen(scheme));
  }
  if (auto slash = key.find('/'); slash != std::string::npos) key = key.substr(0, slash);
  return strutils::ToLower(key);
}

bool isDockerHub(const std::string& host) {
  return host == kDefaultRegistry || host == "docker.io" || host == "registry-1.docker.io";
}

bool sameServer(const std::string& key, const std::string& registry) {
  std::string h = serverHost(key);
  std::string r = strutils::ToLower(registry);
  return h == r || (isDockerHub(h) && isDockerHub(r));
}

// The name credential helpers and config entries know the registry by.
std::string helperServer(const std::string& registry) {
  return isDockerHub(strutils::ToLower(registry)) ? kDockerHubServer : registry;
}

std::string stringField(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

Result<AuthConfig> fromEntry(const json& e) {
  AuthConfig a;
  a.Username = stringField(e, "username");
  a.Password = stringField(e, "password");
  a.IdentityToken = stringField(e, "identitytoken");
  a.RegistryToken = stringField(e, "registrytoken");
  std::string encoded = stringField(e, "auth");
  if (!encoded.empty()) {
    ASSIGN_OR_RETURN(auto plain, base64Decode(encoded), _ << "invalid auth entry in the credential file");
    auto colon = plain.find(':');
    if (colon == std::string::npos) return Error::New("invalid auth entry in the credential file: no user name");
    a.Username = plain.substr(0, colon);
    a.Password = plain.substr(colon + 1);
  }
  return a;
}

bool validHelperName(const std::string& name) { return !name.empty() && name.find('/') == std::string::npos; }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Authenticator BasicAuthenticator(std::string username, std::string password) {
  return [u = std::move(username), p = std::move(password)](const std::string&) -> Result<AuthConfig> {
    AuthConfig a;
    a.Username = u;
    a.Password = p;
    return a;
  };
}

Authenticator CredentialStoreAuthenticator() {
  return [](const std::string& registry) -> Result<AuthConfig> {
    std::string dir;
    if (const char* d = std::getenv("DOCKER_CONFIG"); d != nullptr && *d != '\0') {
      dir = d;
    } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
      dir = std::string(h) + "/.docker";
    } else {
      return AuthConfig{};
    }
    return CredentialsFromConfigFile(dir + "/config.json", registry);
  };
}

Result<AuthConfig> CredentialsFromConfigFile(const std::string& path, const std::string& registry) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    logger::Debug(Sprintf("no container credential file at %s; pulling anonymously", path));
    return AuthConfig{};
  }
  std::stringstream ss;
  ss << in.rdbuf();
  json doc = json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Errorf("the credential file %s is not a JSON object", path);
  std::string server = helperServer(registry);
  std::string helper;
  if (auto it = doc.find("credHelpers"); it != doc.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (value.is_string() && sameServer(key, registry)) helper = value.get<std::string>();
    }
  }
  if (helper.empty()) helper = stringField(doc, "credsStore");
  if (!helper.empty()) {
    auto a = RunCredentialHelper(helper, server);
    RETURN_IF_ERROR(a);
    if (!a->Anonymous()) return a;
  }
  if (auto it = doc.find("auths"); it != doc.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (value.is_object() && sameServer(key, registry)) return fromEntry(value);
    }
  }
  return AuthConfig{};
}

Result<AuthConfig> RunCredentialHelper(const std::string& helper, const std::string& serverURL,
                                       std::chrono::milliseconds timeout) {
  if (!validHelperName(helper)) {
    return Errorf("refusing to run the credential helper %q: its name must not hold a \"/\"", helper);
  }
  const std::string program = "docker-credential-" + helper;
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    closeFd(in[0]);
    closeFd(in[1]);
    return Errorf("running %s: %s", program, std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("get"), nullptr};
  UserEnvironmentBlock env;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv, env.get());
  posix_spawn_file_actions_destroy(&fa);
  closeFd(in[0]);
  closeFd(out[1]);
  if (rc != 0) {
    closeFd(in[1]);
    closeFd(out[0]);
    return Errorf("running the credential helper %s: %s", program, std::strerror(rc));
  }
  // The helper reads the server name from its standard input.
  std::string input = serverURL;
  // A helper that exits without reading must not end this process.
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  if (::write(in[1], input.data(), input.size()) < 0 && errno == EPIPE) {
    timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  closeFd(in[1]);
  std::string output;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int pr = ::poll(&p, 1, static_cast<int>(left.count()));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) {
      timedOut = pr == 0;
      break;
    }
    char buf[4096];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < (1 << 20)) output.append(buf, static_cast<std::size_t>(n));
  }
  closeFd(out[0]);
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return Errorf("the credential helper %s gave no answer in time", program);
  std::string text(strutils::Trim(output));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (text.find("credentials not found") != std::string::npos) return AuthConfig{};
    return Errorf("the credential helper %s failed: %s", program, text);
  }
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Errorf("the credential helper %s gave an answer that is not a JSON object", program);
  }
  AuthConfig a;
  std::string user = stringField(doc, "Username");
  std::string secret = stringField(doc, "Secret");
  if (user == "<token>") {
    a.IdentityToken = secret;
  } else {
    a.Username = user;
    a.Password = secret;
  }
  logger::Debug(Sprintf("using the credentials of the credential helper %s for %s", program, serverURL));
  return a;
}

}  // namespace kestrix::artifacts::container
