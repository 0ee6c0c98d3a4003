// Runs the built program against a real registry (Debian's docker-registry)
// and a stand-in local engine, both started on loopback by the tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/artifacts/container/docprops_test.h"
#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using kestrix::testutil::Capture;
using kestrix::testutil::HaveTool;
using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;

using kestrix::artifacts::container::testing::kPrefix;
using kestrix::artifacts::container::testing::Props;
using kestrix::artifacts::container::testing::PropsOf;
using kestrix::artifacts::container::testing::Values;
// Holds mkimage.py, pushindex.py and fake_engine.py. They are run by full path because the shell
// commands first change into the test's own directory.
const std::string kTestdata = KX_TESTDATA_DIR;

// A process of the test, stopped (by its own pid) when the object goes.
class Background {
 public:
  // argv[0] is found on the PATH; output goes to log. The child's standard
  // input is a pipe that closes when the test process ends.
  Background(const std::vector<std::string>& argv, const std::string& log) {
    // The parent keeps the write end and never writes to it. The kernel closes it when the test
    // process dies, so a child that watches its standard input sees end of file even when the
    // destructor never ran.
    int in[2];
    // Without a pipe nothing is started: pid_ stays -1, Alive() is false and WaitFor gives "" at
    // once.
    if (::pipe(in) != 0) return;
    pid_ = ::fork();
    // A failed fork leaves -1 here and takes the parent's path below; Alive() then answers false,
    // as for a process that has ended.
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::close(in[1]);
      // Both output streams go to the one log, so WaitFor finds the ready line whichever stream a
      // server uses. Truncating it keeps an earlier run's ready line from being matched.
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      // The pointers borrow from argv, which lives on in the child's copy of memory until the exec
      // replaces it. If the exec fails, _exit leaves without running the test process's exit
      // handlers or writing its buffered output a second time.
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    stdin_ = in[1];
  }
  // Closing the pipe comes first, then the signal, then a blocking wait, so once the destructor
  // returns the child has let go of its port, socket and files.
  ~Background() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // With WNOHANG, waitpid gives 0 while the child runs. The call that finds it ended gets its pid
  // and reaps it; later calls get -1, which also reads as not alive.
  bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// Waits until the file holds text matching re; its first group, or "". The
// bound is generous: on a loaded machine a server can take many seconds to
// come up, and the wait ends as soon as it says so (or dies).
std::string WaitFor(const std::string& path, const std::string& re, const Background& proc) {
  std::regex pattern(re);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline && proc.Alive()) {
    std::smatch m;
    // The log grows between rounds, so it is read again from the start each time. It may not exist
    // yet, since the child creates it after the fork.
    std::string text = fs::exists(path) ? Slurp(path) : "";
    if (std::regex_search(text, m, pattern)) return m.size() > 1 ? m[1].str() : m[0].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}


// The components of a document without their running references.
std::set<std::string> Components(const nlohmann::json& doc) {
  // Each component is copied before its reference is erased, so the document is left as it was.
  // dump() writes the keys in sorted order, which makes equal components equal strings. As a set,
  // the result ignores order, and components that differ only in "bom-ref" become one. The
  // document must hold "components".
  std::set<std::string> out;
  for (auto c : doc["components"]) {
    c.erase("bom-ref");
    out.insert(c.dump());
  }
  return out;
}

// The fixture for scans against a live registry. The usual order is StartRegistry,
// MakeDebianImage, Push, then ScanDoc; Push and Host need the port that StartRegistry finds. A
// skip or a fatal failure inside a helper leaves only that helper, so the tests look at
// IsSkipped() and HasFatalFailure() after calling one.
class RegistryRun : public kestrix::testutil::ProgramRun {
 protected:
  RegistryRun() : ProgramRun("kx-registry-e2e-") {}

  void SetUp() override {
    ProgramRun::SetUp();
    // A skip in the base class returns from its SetUp only; without this check the set-up would go
    // on here.
    if (IsSkipped() || HasFatalFailure()) return;
    // docker-registry serves the images, skopeo pushes them, python3 builds them and hashes
    // passwords, and openssl makes the certificates.
    for (const char* tool : {"docker-registry", "skopeo", "python3", "openssl"}) {
      if (!HaveTool(tool)) GTEST_SKIP() << tool << " is needed (scripts/install-deps.sh installs it)";
    }
    // The program gets its own home and temporary directory, so the developer's credential files
    // cannot change a result, and what a run leaves behind can be checked.
    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "tmp");
  }

  // Starts a registry; with a user, it asks for basic authentication.
  // With tls, it speaks only HTTPS, with a certificate for 127.0.0.1 signed
  // by the test's own CA (MakeCertificates).
  void StartRegistry(const std::string& user = "", const std::string& password = "", bool tls = false) {
    // Port 0 lets the kernel choose a free port, so parallel runs do not collide; the real one is
    // read from the log below. The log level has to let through the lines the tests search for,
    // "listening on" and "response completed".
    std::string cfg = "version: 0.1\nlog:\n  level: info\nstorage:\n  filesystem:\n    rootdirectory: " +
                      (dir_ / "registry").string() + "\nhttp:\n  addr: 127.0.0.1:0\n";
    // The two files must exist before the registry starts, so MakeCertificates has to be called
    // first.
    if (tls) {
      cfg += "  tls:\n    certificate: " + (dir_ / "pki/cert.pem").string() + "\n    key: " +
             (dir_ / "pki/key.pem").string() + "\n";
    }
    // The registry's htpasswd check takes bcrypt hashes only, hence METHOD_BLOWFISH. -W ignore
    // silences Python's deprecation warning for the crypt module, and the substr drops the newline
    // that print adds after the hash.
    if (!user.empty()) {
      std::string hash = Capture("python3 -W ignore -c 'import crypt,sys; print(crypt.crypt(sys.argv[1], "
                                 "crypt.mksalt(crypt.METHOD_BLOWFISH)))' " +
                                 ShellQuote(password));
      kestrix::testutil::WriteFile(dir_ / "htpasswd", user + ":" + std::string(hash.substr(0, hash.find('\n'))) + "\n");
      cfg += "auth:\n  htpasswd:\n    realm: test\n    path: " + (dir_ / "htpasswd").string() + "\n";
    }
    kestrix::testutil::WriteFile(dir_ / "registry.yml", cfg);
    registryLog_ = (dir_ / "registry.log").string();
    registry_ = std::make_unique<Background>(
        std::vector<std::string>{"docker-registry", "serve", (dir_ / "registry.yml").string()}, registryLog_);
    // The registry is ready once it logs its address. An empty port means that it died or did not
    // get there in time.
    port_ = WaitFor(registryLog_, R"(listening on 127\.0\.0\.1:(\d+))", *registry_);
    if (port_.empty()) GTEST_SKIP() << "docker-registry did not start:\n" << Slurp(registryLog_);
    // Kept for the later calls of Push. The leading space lets it be put into the command as it
    // is, and for an open registry it adds nothing.
    creds_ = user.empty() ? "" : " --dest-creds " + ShellQuote(user + ":" + password);
  }
  std::string Host() const { return "127.0.0.1:" + port_; }
  // A CA (pki/ca.pem) and a server certificate for 127.0.0.1 signed by it.
  void MakeCertificates() {
    // The CA signs itself, then signs the server's request. -nodes leaves the keys unencrypted, so
    // that no passphrase is asked for. The address is put in subjectAltName because clients that
    // connect to an IP address look for it there, not in the common name. The && chain stops at
    // the first step that fails.
    fs::create_directories(dir_ / "pki");
    auto r = kestrix::testutil::RunShell(
        "cd " + ShellQuote((dir_ / "pki").string()) +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=kx-test-ca"
        " && openssl req -newkey rsa:2048 -nodes -keyout key.pem -out req.csr -subj /CN=127.0.0.1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf"
        " && openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2"
        " -extfile ext.cnf");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // The requests the registry has answered so far.
  int RegistryRequests() const {
    // Counts the log lines that hold both texts. Pushes are counted as well, so only the
    // difference between two calls tells what a scan asked for.
    int n = 0;
    for (const auto& line : kestrix::testutil::Lines(Slurp(registryLog_))) {
      if (line.find("http.request.uri=") != std::string::npos && line.find("response completed") != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  // The layer is a directory below layers/, which MakeImage's arguments name. Files stay there
  // from one image to the next until a test removes them.
  void Write(const std::string& layer, const std::string& rel, const std::string& content) {
    kestrix::testutil::WriteFile(dir_ / "layers" / layer / rel, content);
  }
  // The command runs in the test's directory, so relative paths such as layers/base resolve there.
  // args is put in unquoted because it holds several words; out is quoted as one.
  void MakeImage(const std::string& out, const std::string& args) {
    auto r = kestrix::testutil::RunShell("cd " + ShellQuote(dir_) + " && python3 " +
                                         ShellQuote(kTestdata + "/mkimage.py") + " " + ShellQuote(out) + " " + args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // A Debian image with one package, two layers (one gzip), architecture arch.
  void MakeDebianImage(const std::string& out, const std::string& arch = "amd64") {
    Write("base", "usr/lib/os-release", "ID=debian\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    Write("base", "var/lib/dpkg/status",
          "Package: hello\nStatus: install ok installed\nVersion: 2.10-3\nArchitecture: " + arch + "\n\n");
    Write("top", "app/run.sh", "#!/bin/sh\n");
    // The configuration carries the architecture in its file name, so cfg-amd64.json and
    // cfg-arm64.json exist side by side, while the layer files are shared and written over.
    kestrix::testutil::WriteFile(dir_ / ("cfg-" + arch + ".json"), R"({"architecture":")" + arch + R"("})");
    MakeImage(out, "--layer-gzip layers/base --layer layers/top --config cfg-" + arch + ".json");
  }
  void Push(const std::string& tarball, const std::string& ref) {
    auto r = kestrix::testutil::RunShell("cd " + ShellQuote(dir_) + " && skopeo copy --quiet --dest-tls-verify=false" +
                                         creds_ + " docker-archive:" + ShellQuote(tarball) + " " +
                                         ShellQuote("docker://" + Host() + "/" + ref));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }

  std::string Env(const std::string& extra = "") const {
    // extra stands last so that a test's value for a variable, such as QUILLAN_KESTRIX_PASSWORD,
    // takes the place of the empty one set before it. The empty values keep the developer's own
    // login out of the run.
    return "HOME=" + ShellQuote((dir_ / "home").string()) + " TMPDIR=" + ShellQuote((dir_ / "tmp").string()) +
           " DOCKER_HOST=" + ShellQuote(engineHost_) + " DOCKER_CONFIG= QUILLAN_KESTRIX_USERNAME= " +
           "QUILLAN_KESTRIX_PASSWORD= " +
           // Anything bound elsewhere than loopback would meet a closed port.
           "HTTPS_PROXY=http://127.0.0.1:9 https_proxy=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9 "
           "http_proxy=http://127.0.0.1:9 NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost " +
           extra + " ";
  }
  int Scan(const std::string& image, const std::string& extra = "", const std::string& env = "") {
    return Run("container --image " + ShellQuote(image) + " " + extra, Env(env));
  }
  nlohmann::json ScanDoc(const std::string& image, const std::string& extra = "", const std::string& env = "") {
    // Without the removal, a scan that writes nothing would be judged by the document of the scan
    // before it. Failures here are EXPECTs because ASSERT needs a void function; when no document
    // was written the caller gets an empty object.
    fs::remove(dir_ / "c.json");
    EXPECT_EQ(Scan(image, "-o c.json " + extra, env), 0) << Logs();
    if (!fs::exists(dir_ / "c.json")) return nlohmann::json::object();
    auto check = kestrix::testutil::Validate((dir_ / "c.json").string());
    EXPECT_EQ(check.status, 0) << "schema check\n" << check.err;
    return nlohmann::json::parse(Slurp(dir_ / "c.json"));
  }

  // Stays null in tests that use no registry. As a member of the derived class it is destroyed
  // before the base class's members, so the registry has stopped by then.
  std::unique_ptr<Background> registry_;
  std::string registryLog_, port_, creds_;
  // No engine unless a test starts one.
  std::string engineHost_ = "unix:///nonexistent/engine.sock";
};

// One tarball is scanned twice, directly and after a trip through the registry, and the two
// documents have to agree.
TEST_F(RegistryRun, PulledImageScansLikeItsTarball) {
  StartRegistry();
  if (IsSkipped()) return;
  MakeDebianImage("img.tar");
  Push("img.tar", "t/img:1");
  if (HasFatalFailure()) return;
  // Run without -q, since the next check needs the progress line in the log.
  auto pulled = ScanDoc(Host() + "/t/img:1");
  EXPECT_THAT(Logs(), HasSubstr("downloading remote container image: " + Host() + "/t/img:1"));
  auto local = ScanDoc("img.tar", "-q");
  ASSERT_FALSE(pulled["components"].empty());
  EXPECT_EQ(Components(pulled), Components(local));
  auto p = PropsOf(pulled["metadata"]["component"]);
  auto l = PropsOf(local["metadata"]["component"]);
  // Diff IDs are digests of the uncompressed layers, so they survive any recompression during the
  // push. The count guards against two equally empty lists.
  EXPECT_EQ(Values(p, "layer_diff_id"), Values(l, "layer_diff_id"));
  EXPECT_EQ(Values(p, "layer_diff_id").size(), 2u);
  EXPECT_EQ(Values(p, "image_id"), Values(l, "image_id"));
  using PropSet = std::set<std::pair<std::string, std::string>>;
  // All the properties are compared as sets, so a property that only one of the two routes adds
  // fails here, whatever its place in the list.
  EXPECT_EQ(PropSet(p.begin(), p.end()), PropSet(l.begin(), l.end()));
  // By layer, too, and by digest.
  auto layered = ScanDoc(Host() + "/t/img:1", "-q --layers");
  auto layeredLocal = ScanDoc("img.tar", "-q --layers");
  EXPECT_EQ(Components(layered), Components(layeredLocal));
  // The digest is asked of the registry, not computed from the tarball, because the manifest is
  // made during the push. The output ends in a newline, which would spoil the reference.
  std::string digest = Capture("skopeo inspect --tls-verify=false --format '{{.Digest}}' " +
                               ShellQuote("docker://" + Host() + "/t/img:1"));
  digest = digest.substr(0, digest.find('\n'));
  ASSERT_THAT(digest, HasSubstr("sha256:"));
  auto byDigest = ScanDoc(Host() + "/t/img@" + digest, "-q");
  EXPECT_EQ(Components(byDigest), Components(local));
  // The program may or may not create its working directory; if it did, nothing may remain in it
  // after the runs.
  fs::path work = dir_ / "home" / ".quillan-kestrix";
  if (fs::exists(work)) {
    EXPECT_TRUE(fs::is_empty(work));
  }
}

TEST_F(RegistryRun, RegistryRefusalsGiveTheirTypes) {
  StartRegistry("alice", "s3cret-pw");
  if (IsSkipped()) return;
  MakeDebianImage("img.tar");
  Push("img.tar", "t/img:1");
  if (HasFatalFailure()) return;
  // Given through the environment, because -u without a password leads to a prompt.
  const std::string pw = "QUILLAN_KESTRIX_PASSWORD=s3cret-pw";
  struct Case {
    std::string image, options, env, type;
  } cases[] = {
      {Host() + "/t/img:2", "-u alice", pw, "[ImageDownloadManifestUnknown]: "},
      // This registry answers a manifest of an unknown repository with
      // MANIFEST_UNKNOWN (NAME_UNKNOWN is checked against a scripted one).
      {Host() + "/t/nothing:1", "-u alice", pw, "[ImageDownloadManifestUnknown]: "},
      {Host() + "/t/img:1", "-u alice", "QUILLAN_KESTRIX_PASSWORD=wrong-pw", "[ImageRegistryAccessUnauthorized]: "},
      {Host() + "/t/img:1", "", "", "[ImageRegistryAccessUnauthorized]: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image + " " + c.options + " " + c.env);
    EXPECT_EQ(Scan(c.image, c.options + " -v -o c.json", c.env), 1);
    EXPECT_THAT(last_.err, HasSubstr(c.type + "failed to load image from a container registry: GET http://" + Host()));
    EXPECT_THAT(Logs(), Not(HasSubstr("s3cret-pw")));
    EXPECT_THAT(Logs(), Not(HasSubstr("wrong-pw")));
  }
  // The right password, from the environment: no prompt.
  auto doc = ScanDoc(Host() + "/t/img:1", "-u alice -v", pw);
  // Of the runs so far this is the first that gets in, so its log covers the whole exchange with a
  // login.
  EXPECT_THAT(Logs(), Not(HasSubstr("Enter container registry password")));
  EXPECT_THAT(Logs(), Not(HasSubstr("s3cret-pw")));
  EXPECT_EQ(doc["components"].size(), 2u);
  // The user name from the environment works as the option does.
  ScanDoc(Host() + "/t/img:1", "-q", "QUILLAN_KESTRIX_USERNAME=alice " + pw);
  // No user name anywhere: the container tools' credential file answers.
  std::string auth = Capture("printf %s alice:s3cret-pw | base64 -w0");
  // The entry is the base64 form of user:password under the registry's host and port. printf adds
  // no newline and -w0 no line breaks; either would end up inside the value. The check is
  // ScanDoc's own, that the scan succeeds.
  kestrix::testutil::WriteFile(dir_ / "dockercfg" / "config.json",
                               R"({"auths":{")" + Host() + R"(":{"auth":")" + auth + R"("}}})");
  ScanDoc(Host() + "/t/img:1", "-q", "DOCKER_CONFIG=" + ShellQuote((dir_ / "dockercfg").string()));
}

TEST_F(RegistryRun, PasswordPromptWithoutTerminalEndsTheRun) {
  // No registry is started: the run has to end at the prompt, before anything is asked of port 1.
  EXPECT_EQ(Scan("127.0.0.1:1/t/img:1", "-u alice"), 1);
  // Without -o the prompt goes to standard error: standard output is the document's.
  EXPECT_THAT(last_.err, HasSubstr("Enter container registry password or token for user 'alice': "));
  EXPECT_THAT(last_.err, HasSubstr("no terminal is available to prompt for the registry password"));
  // The password is settled before the first source of an image is tried, so not even the tarball
  // check has run.
  EXPECT_THAT(Logs(), Not(HasSubstr("checking if image is a tarball")));
}

TEST_F(RegistryRun, PlatformChoosesTheImageOfAnIndex) {
  StartRegistry();
  if (IsSkipped()) return;
  MakeDebianImage("amd64.tar", "amd64");
  // Clears the first image's files, so that the second is built only from what is written for it.
  fs::remove_all(dir_ / "layers");
  MakeDebianImage("arm64.tar", "arm64");
  Push("amd64.tar", "t/multi:amd64");
  Push("arm64.tar", "t/multi:arm64");
  if (HasFatalFailure()) return;
  // The arguments name the repository, the tag of the index, and for each child its pushed tag and
  // platform: the tag arm64 is listed as linux/arm64/v8.
  auto r = kestrix::testutil::RunShell("python3 " + ShellQuote(kTestdata + "/pushindex.py") + " " + Host() +
                                       " t/multi 1 amd64=linux/amd64 arm64=linux/arm64/v8");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // log is empty where no message is looked for. "linux/arm64" names no variant and still finds
  // the child listed as linux/arm64/v8. Both malformed values fall back to linux/amd64 and the
  // scan succeeds.
  struct Case {
    std::string platform, arch, log;
  } cases[] = {
      {"", "amd64", ""},
      {"linux/arm64", "arm64", ""},
      {"linux/arm64/v8", "arm64", ""},
      {"arm64", "amd64",
       "Received malformed platform for container image: 'arm64'; defaulting to 'linux/amd64'. Re-run kestrix with "
       "the '--platform' argument if you wish to scan an alternate OS/CPU architecture."},
      {"linux/arm64/v8/x", "amd64", "failed to parse platform option: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform);
    auto doc = ScanDoc(Host() + "/t/multi:1", c.platform.empty() ? "" : "--platform " + c.platform);
    // The architecture comes from the chosen child's configuration, so it tells which of the two
    // images was scanned.
    EXPECT_EQ(Values(PropsOf(doc["metadata"]["component"]), "image_arch"), std::vector<std::string>{c.arch});
    if (!c.log.empty()) {
      EXPECT_THAT(last_.err, HasSubstr(c.log));
    }
  }
  // A well-formed platform that no child has ends the run; the fallback to linux/amd64 is for
  // malformed values.
  EXPECT_EQ(Scan(Host() + "/t/multi:1", "--platform linux/s390x"), 1);
  EXPECT_THAT(last_.err, HasSubstr("no child with platform linux/s390x in index"));
}

// A loopback registry is asked over HTTPS first, with the usual certificate
// checks; SSL_CERT_FILE names the CAs to trust.
TEST_F(RegistryRun, TLSOnlyLoopbackRegistryIsTrustedThroughSSLCertFile) {
  // The certificates come first because the registry reads them when it starts.
  MakeCertificates();
  if (HasFatalFailure()) return;
  StartRegistry("", "", true);
  if (IsSkipped()) return;
  MakeDebianImage("img.tar");
  Push("img.tar", "t/img:1");
  if (HasFatalFailure()) return;
  auto local = ScanDoc("img.tar", "-q");
  // Set for the scanning program only; skopeo's push has its certificate check turned off instead.
  std::string ca = "SSL_CERT_FILE=" + ShellQuote((dir_ / "pki/ca.pem").string());
  auto doc = ScanDoc(Host() + "/t/img:1", "", ca);
  EXPECT_FALSE(Components(doc).empty());
  EXPECT_EQ(Components(doc), Components(local));

  // Untrusted, the certificate fails its check and plain HTTP does not stand in.
  EXPECT_EQ(Scan(Host() + "/t/img:1", "-o c.json"), 1);
  EXPECT_THAT(last_.err, HasSubstr("https://" + Host() + "/v2/"));
  EXPECT_THAT(last_.err, HasSubstr("certificate"));

  // A platform the single-platform image lacks is said; the image is scanned.
  auto other = ScanDoc(Host() + "/t/img:1", "--platform linux/arm64", ca);
  EXPECT_THAT(last_.err, HasSubstr("is built for linux/amd64, not for the requested platform linux/arm64; "
                                   "scanning linux/amd64"));
  EXPECT_EQ(Components(other), Components(local));
}

// A loopback server that speaks only TLS and drops what is not: both the
// HTTPS attempt (untrusted certificate) and the plain one fail, and the run
// reports the HTTPS failure, which names the certificate.
TEST_F(RegistryRun, WhenBothSchemesFailTheHTTPSCauseIsReported) {
  MakeCertificates();
  if (HasFatalFailure()) return;
  // The server prints its port for WaitFor. flush=True is needed because Python buffers output
  // that goes to a file, and the line would not appear while the loop runs. A failed handshake is
  // swallowed so that the server lives on to drop the next attempt as well.
  const std::string script =
      "import socket, ssl, sys\n"
      "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
      "s = socket.socket()\n"
      "s.bind(('127.0.0.1', 0))\n"
      "s.listen(16)\n"
      "print('listening on 127.0.0.1:%d' % s.getsockname()[1], flush=True)\n"
      "while True:\n"
      "    c, _ = s.accept()\n"
      "    try:\n"
      "        ctx.wrap_socket(c, server_side=True).close()\n"
      "    except Exception:\n"
      "        pass\n"
      "    c.close()\n";
  kestrix::testutil::WriteFile(dir_ / "tlsonly.py", script);
  std::string log = (dir_ / "tlsonly.log").string();
  Background server({"python3", (dir_ / "tlsonly.py").string(), (dir_ / "pki/cert.pem").string(),
                     (dir_ / "pki/key.pem").string()},
                    log);
  std::string port = WaitFor(log, R"(listening on 127\.0\.0\.1:(\d+))", server);
  ASSERT_FALSE(port.empty()) << Slurp(log);
  EXPECT_EQ(Scan("127.0.0.1:" + port + "/t/img:1", "-o c.json -v"), 1);
  EXPECT_THAT(last_.err, HasSubstr("https://127.0.0.1:" + port + "/v2/"));
  EXPECT_THAT(last_.err, HasSubstr("certificate"));
  // The failure of the plain attempt is added in brackets after the HTTPS one, so both causes
  // reach the user.
  EXPECT_THAT(last_.err, HasSubstr("(over plain HTTP: "));
  EXPECT_FALSE(fs::exists(dir_ / "c.json"));
}

TEST_F(RegistryRun, LocalEngineExportComesBeforeTheRegistry) {
  StartRegistry();
  if (IsSkipped()) return;
  MakeDebianImage("img.tar");
  Push("img.tar", "t/img:1");
  if (HasFatalFailure()) return;
  std::string sock = (dir_ / "engine.sock").string();
  std::string log = (dir_ / "engine-requests.log").string();
  Background engine({"python3", kTestdata + "/fake_engine.py", sock, (dir_ / "img.tar").string(), log, "t:1",
                     Host() + "/t/img:1"},
                    (dir_ / "engine.out").string());
  ASSERT_EQ(WaitFor((dir_ / "engine.out").string(), "READY", engine), "READY") << Slurp(dir_ / "engine.out");
  // Env reads this for every scan, so from here on the runs find the engine; it is set only after
  // the engine has said that it is ready.
  engineHost_ = "unix://" + sock;
  auto local = ScanDoc("img.tar", "-q");

  auto doc = ScanDoc("t:1");
  // The progress lines are looked for on standard output, which is free for them because ScanDoc
  // sends the document to a file with -o.
  for (const char* line : {"checking if image exists in the local Docker daemon", "temporarily writing image to disk",
                           "getting TAR pointer from image"}) {
    EXPECT_THAT(last_.out, HasSubstr(line));
  }
  EXPECT_THAT(Logs(), Not(HasSubstr("downloading remote container image")));
  EXPECT_EQ(Components(doc), Components(local));
  EXPECT_THAT(Slurp(log), HasSubstr("GET /_ping"));
  // The name travels in the query, where the colon of t:1 becomes %3A.
  EXPECT_THAT(Slurp(log), HasSubstr("/images/get?names=t%3A1"));

  // The engine's copy of a registry image: the registry hears nothing.
  int before = RegistryRequests();
  ScanDoc(Host() + "/t/img:1", "-q");
  EXPECT_EQ(RegistryRequests(), before);

  // An image the engine lacks comes from the registry.
  Push("img.tar", "t/other:1");
  // Counted again after the push, which itself sends requests to the registry; with the older
  // count the later check would hold even if the scan asked nothing.
  before = RegistryRequests();
  auto other = ScanDoc(Host() + "/t/other:1", "-v");
  EXPECT_THAT(Logs(), HasSubstr("Error response from daemon: reference does not exist"));
  EXPECT_THAT(Logs(), HasSubstr("downloading remote container image: " + Host() + "/t/other:1"));
  EXPECT_GT(RegistryRequests(), before);
  EXPECT_EQ(Components(other), Components(local));
  fs::path work = dir_ / "home" / ".quillan-kestrix";
  if (fs::exists(work)) {
    EXPECT_TRUE(fs::is_empty(work));
  }
}

}  // namespace
