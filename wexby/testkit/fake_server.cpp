/*
 * Runs a Python fake server as a child process and offers helpers to inspect what it received.
 * Start writes the script to a temporary directory, forks, and waits for the child to print its
 * port on a pipe. The child gets a log path as its last argument, and Requests parses that file
 * line by line. The destructor stops the child and then deletes the directory.
 */
#include "wexby/testkit/fake_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <strings.h>

namespace wexby::testkit {

std::string FakeServerScript() { return std::string(WEXBY_TESTKIT_DIR) + "/fake_server.py"; }

namespace {
// Debian's interpreter first: wrappers found earlier on the PATH can be slow to start.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
}  // namespace

bool HavePython() { return std::system((python() + " -c 'import http.server' >/dev/null 2>&1").c_str()) == 0; }

// Binding to port 0 makes the kernel choose a free port. The socket never listens and is closed
// before the number is returned.
int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

kestrix::Result<std::unique_ptr<FakeServer>> FakeServer::Start(const nlohmann::json& script,
                                                               const std::vector<std::string>& launcher) {
  std::unique_ptr<FakeServer> s(new FakeServer());
  // mkdtemp writes the chosen name into this array, so it can't be a string literal.
  char tmpl[] = "/tmp/kx-fake-XXXXXX";
  if (!mkdtemp(tmpl)) return kestrix::Error::New("mkdtemp failed");
  s->dir_ = tmpl;
  s->log_ = s->dir_ + "/requests.jsonl";
  std::string scriptPath = s->dir_ + "/script.json";
  std::ofstream(scriptPath) << script.dump();
  // Creates an empty log, so the file exists before the first request.
  std::ofstream(s->log_).flush();
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return kestrix::Error::New("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child drops the parent's pipe ends; holding the write end of its own stdin would keep it
    // from ever seeing end of file there.
    close(in[1]);
    close(out[0]);
    std::vector<std::string> args = launcher;
    for (const std::string& a : {python(), FakeServerScript(), scriptPath, s->log_}) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  close(in[0]);
  // The parent must close its write end, or the read loop below would never end if the child died
  // without printing a line.
  close(out[1]);
  s->pid_ = pid;
  s->stdin_ = in[1];
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  // Returning here destroys s, which also stops the child and removes the directory. A line "PORT
  // 8080" passes, and the number is read from index 5.
  if (line.rfind("PORT ", 0) != 0) return kestrix::Error::New("fake server did not start: " + line);
  s->port_ = std::atoi(line.c_str() + 5);
  return s;
}

FakeServer::~FakeServer() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    // The child is reaped before its directory is removed.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> FakeServer::Requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream f(log_);
  std::string line;
  while (std::getline(f, line))
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string HeaderOf(const nlohmann::json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0) return h[1].get<std::string>();
  return "";
}

// The added "&" ties the match to the start of a field: for key "a" in "xa=1&a=2" it skips "xa"
// and gives "2". Because of that one extra character, at is also the key's index in body itself.
std::string FormValue(const std::string& body, const std::string& key) {
  auto at = ("&" + body).find("&" + key + "=");
  if (at == std::string::npos) return "<absent>";
  auto start = at + key.size() + 1;
  return body.substr(start, body.find('&', start) - start);
}

}  // namespace wexby::testkit
