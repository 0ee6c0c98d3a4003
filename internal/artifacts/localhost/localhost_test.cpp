/*
 * Checks the localhost artifact through its C++ interface, from the walk and the scanners' file
 * lists to kernel and process tagging, environment, cloud properties and the encoded document. The
 * walk tests register fake scanners that keep the list handed to their Init and read it back after
 * PreProcess. Tests of the whole artifact go through a fixture that holds a mock registry, the
 * artifact and a shared configuration; registry, host sources and cloud endpoints are set before
 * Init, and PreProcess, pushed findings and PostProcess follow in that order. The tagging tests
 * call the free functions directly, mostly with hand-written snapshots and file identities, and
 * twice with real files or processes.
 */
#include "internal/artifacts/localhost/localhost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/artifacts/eventbus.h"
#include "internal/artifacts/localhost/metadata/hostproperties.h"
#include "internal/findingFactory/findingFactory.h"
#include "internal/findings/findings.h"
#include "internal/strutils/ascii.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"
#include "internal/testutil/process.h"
#include "wexby/testkit/fake_server.h"

namespace kestrix::artifacts::localhost {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;
using testutil::ScopedLogCapture;
using testutil::TempDir;
using testutil::WriteFile;
using json = nlohmann::json;

// A scanner that only keeps the list it was given, with optional default host paths.
class listScanner : public analyzers::FileScanner, public analyzers::DefaultLocalhostScanFilepathsProvider {
 public:
  // With an empty defaults list the scanner can still be asked for host paths but names none, a
  // different case from plainScanner, which lacks that interface altogether.
  listScanner(std::string name, std::vector<std::string> defaults) : name_(std::move(name)), defaults_(std::move(defaults)) {}
  std::string GetFileScannerDescription() const override { return ""; }
  std::vector<std::string> GetFileScannerGroups() const override { return {"os"}; }
  std::string GetFileScannerName() const override { return name_; }
  Error Init(Artifact&, analyzers::FileListView f) override {
    // The view is only stored here; the tests call Files() on it once PreProcess has returned.
    files = std::move(f);
    return {};
  }
  void ScanFiles(const Context&, const PropertyList&) override {}
  std::vector<std::string> GetDefaultLocalhostScanFilepaths() override { return defaults_; }
  analyzers::FileListView files;

 private:
  std::string name_;
  std::vector<std::string> defaults_;
};

// A scanner that names no host paths.
class plainScanner : public analyzers::FileScanner {
 public:
  std::string GetFileScannerDescription() const override { return ""; }
  std::vector<std::string> GetFileScannerGroups() const override { return {"os"}; }
  std::string GetFileScannerName() const override { return "plain"; }
  Error Init(Artifact&, analyzers::FileListView f) override {
    files = std::move(f);
    return {};
  }
  void ScanFiles(const Context&, const PropertyList&) override {}
  analyzers::FileListView files;
};

// The members are initialised in this order, and the artifact takes the registry, so the registry
// has to be declared first. The configuration is shared with the artifact after Init, so a test
// can still change it between Init and PreProcess, as HostTree::Walk does with the roots.
struct Host {
  std::shared_ptr<analyzers::MockAnalyzerRegistry> registry = std::make_shared<analyzers::MockAnalyzerRegistry>();
  std::shared_ptr<ArtifactLocalhost> artifact = NewArtifactLocalhost(registry, NewEventBus());
  std::shared_ptr<config::Config> cfg = std::make_shared<config::Config>();

  Host() {
    cfg->ResourceType = sbomclient::kLocalhost;
    // Cloud detection is off unless a test turns it on, so an ordinary Init sends no requests.
    cfg->SkipCloudMetadata = true;
  }
  Error Init() { return artifact->Init(*Context::Background(), cfg); }
};

// A tree with two default places of scanners and user roots beside them.
class HostTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // opt/application shares the letters of opt/app without lying in it, and var/lib/dpkg/other
    // lies beside a default path that names a single file. Both would show up in a list if paths
    // were matched too loosely.
    for (const char* f : {"opt/app/bin/a", "opt/application/x", "var/lib/dpkg/status", "var/lib/dpkg/other",
                          "home/u/notes.log", "home/u/sub/f"}) {
      WriteFile(tree / f, "x");
    }
  }
  std::string P(const std::string& rel) const { return tree / rel; }
  // The scanners' lists after a walk of roots.
  std::map<std::string, std::vector<std::string>> Walk(const std::vector<std::string>& roots) {
    auto dpkg = std::make_shared<listScanner>("dpkg", std::vector<std::string>{P("var/lib/dpkg/status")});
    // The second path lies inside the first and ends in a slash, so the walk has to cope with
    // overlap and with an uncleaned path at once.
    auto app = std::make_shared<listScanner>("app", std::vector<std::string>{P("opt/app"), P("opt/app/bin/")});
    // This scanner names no paths and plain cannot be asked for any; both must end up with the
    // shared files alone.
    auto none = std::make_shared<listScanner>("none", std::vector<std::string>{});
    auto plain = std::make_shared<plainScanner>();
    // Has to be filled before Init, which sets up the scanner selection from the registry.
    h.registry->FileScanners = {dpkg, app, none, plain};
    // ADD_FAILURE instead of an ASSERT, since this function returns a value; the walk goes on and
    // the caller's checks fail as well.
    if (Error err = h.Init()) ADD_FAILURE() << err.Message();
    // The roots are read from the shared configuration during PreProcess, so setting them after
    // Init is early enough.
    h.cfg->MultiScanPaths = roots;
    if (Error err = h.artifact->PreProcess(*Context::Background())) ADD_FAILURE() << err.Message();
    auto v = [](const FileList& l) { return std::vector<std::string>(l.begin(), l.end()); };
    // The lists are keyed by scanner name; the empty key holds the artifact's own file list.
    return {{"dpkg", v(dpkg->files.Files())},
            {"app", v(app->files.Files())},
            {"none", v(none->files.Files())},
            {"plain", v(plain->files.Files())},
            {"", v(h.artifact->GetFileList())}};
  }
  TempDir tree;
  Host h;
};

TEST_F(HostTree, OnlyDefaultPaths) {
  auto lists = Walk({});
  // A default path that names a file brings in that file only, not its directory or its neighbour
  // "other".
  EXPECT_THAT(lists["dpkg"], ElementsAre(P("var/lib/dpkg/status")));
  // Two overlapping default paths list a file once; /opt/application is not under /opt/app.
  EXPECT_THAT(lists["app"], UnorderedElementsAre(P("opt/app"), P("opt/app/bin"), P("opt/app/bin/a")));
  EXPECT_THAT(lists["none"], IsEmpty());
  EXPECT_THAT(lists["plain"], IsEmpty());
  EXPECT_THAT(lists[""], Not(Contains(P("opt/application/x"))));
}

TEST_F(HostTree, RootsAreShared) {
  auto lists = Walk({P("home/u")});
  // Directories are listed as well as files, the root itself included, which makes four entries
  // out of two files.
  std::vector<std::string> shared{P("home/u"), P("home/u/notes.log"), P("home/u/sub"), P("home/u/sub/f")};
  EXPECT_THAT(lists["plain"], UnorderedElementsAreArray(shared));
  EXPECT_THAT(lists["none"], UnorderedElementsAreArray(shared));
  // The shared files first, then the scanner's own.
  ASSERT_EQ(lists["dpkg"].size(), 5u);
  EXPECT_EQ(lists["dpkg"].back(), P("var/lib/dpkg/status"));
}

TEST_F(HostTree, AFileUnderARootAndADefaultPathIsListedOnce) {
  // This root covers both default paths of app, so each of its own files is a repeat.
  auto lists = Walk({P("opt")});
  auto& app = lists["app"];
  EXPECT_EQ(std::count(app.begin(), app.end(), P("opt/app/bin/a")), 1);
  // Once the repeats are dropped nothing is left to append, so the list equals the shared one,
  // order included.
  EXPECT_EQ(app, lists["plain"]);
  EXPECT_THAT(app, Contains(P("opt/application/x")));
}

TEST_F(HostTree, SuffixExclusionsDoNotApply) {
  // Set before Walk, which runs both Init and PreProcess, so the setting is in place for each of
  // them and the file is still listed.
  h.cfg->ExcludeSuffixes = {".log"};
  auto lists = Walk({P("home")});
  EXPECT_THAT(lists["plain"], Contains(P("home/u/notes.log")));
}

TEST(HostWalk, NothingToWalk) {
  Host h;
  auto plain = std::make_shared<plainScanner>();
  // Neither scanner names a path and no root is configured, so the walk has nothing to start from.
  // That is a valid run: PreProcess succeeds and the lists are empty.
  h.registry->FileScanners = {plain, std::make_shared<listScanner>("none", std::vector<std::string>{})};
  ASSERT_THAT(h.Init(), testutil::IsOk());
  ASSERT_THAT(h.artifact->PreProcess(*Context::Background()), testutil::IsOk());
  EXPECT_THAT(h.artifact->GetFileList(), IsEmpty());
  EXPECT_THAT(plain->files.Files(), IsEmpty());
  EXPECT_THAT(h.artifact->GetScannerFileList("none"), IsEmpty());
  auto doc = h.artifact->EncodeFindings();
  ASSERT_THAT(doc, testutil::IsOk());
  std::stringstream s;
  s << (*doc)->rdbuf();
  // The document keeps its components key even when no scanner has found anything.
  EXPECT_TRUE(json::parse(s.str()).contains("components"));
}

TEST(HostWalk, PrefixForm) {
  // The closing slash is what keeps "/opt/app/" from matching "/opt/application/x". The root must
  // not get a second one, since no cleaned path starts with "//".
  EXPECT_EQ(matchPrefix("/"), "/");
  EXPECT_EQ(matchPrefix("/opt//app/./"), "/opt/app/");
  EXPECT_EQ(matchPrefix("/opt/app/../lib"), "/opt/lib/");
  // An empty path is cleaned to ".", which then gets its slash like any other.
  EXPECT_EQ(matchPrefix(""), "./");
}

findings::PackageFindingPtr Pkg(const std::string& name, const std::string& version,
                                std::vector<properties::Property> props = {}) {
  // Each call builds a finding of its own, so two calls with the same name and version give two
  // equal but separate packages; the deduplication test relies on that.
  auto f = findingFactory::NewPackageFinding(name, "library");
  f->SetVersion(version);
  f->AppendComponentProperty(props);
  return f;
}

const std::string kRunning = properties::Prefixed("running_kernel");
const std::string kKernel = properties::Prefixed("kernel_component");

TEST(RunningKernel, Propagation) {
  // The only package marked from the start. Its version 6.1.76-1 decides which other kernel
  // packages are marked, whatever their names are.
  auto running = Pkg("linux-image-6.1.0-18-amd64", "6.1.76-1", {{kKernel, "true"}, {kRunning, "true"}});
  auto sibling = Pkg("linux-headers-6.1.0-18-amd64", "6.1.76-1", {{kKernel, "true"}});
  // A kernel package too, but 6.1.69-1 is not the running version, so it stays unmarked.
  auto other = Pkg("linux-image-6.1.0-17-amd64", "6.1.69-1", {{kKernel, "true"}});
  auto nested = Pkg("linux-modules", "6.1.76-1", {{kKernel, "true"}});
  // Has the running version but lacks the kernel mark; the version alone must not be enough.
  auto notKernel = Pkg("tool", "6.1.76-1");
  auto parent = Pkg("meta", "1");
  // The nested package reaches the function only through its parent, which is no kernel package
  // itself, so the search has to descend regardless of the parent.
  parent->AppendNestedPackage({nested});
  propagateRunningKernel({running, sibling, other, parent, notKernel});
  EXPECT_EQ(sibling->GetPropertyValue(kRunning), "true");
  EXPECT_EQ(nested->GetPropertyValue(kRunning), "true");
  EXPECT_EQ(other->GetPropertyValue(kRunning), "");
  EXPECT_EQ(notKernel->GetPropertyValue(kRunning), "");
  // Not marked twice.
  EXPECT_EQ(running->GetProperties().size(), 2u);

  // "TRUE" is no mark.
  auto upper = Pkg("k", "1", {{kKernel, "true"}, {kRunning, "TRUE"}});
  auto peer = Pkg("k2", "1", {{kKernel, "true"}});
  propagateRunningKernel({upper, peer});
  EXPECT_EQ(peer->GetPropertyValue(kRunning), "");
}

const std::string kProc = properties::Prefixed("host:process_id:");

// Cuts the common prefix off, leaving texts such as "812:path=/usr/sbin/sshd". The order of the
// properties is kept, so ElementsAre also checks that a start time comes before its path.
std::vector<std::string> ProcessProps(const findings::PackageFindingPtr& f) {
  std::vector<std::string> out;
  for (const auto& p : f->GetProperties()) {
    if (p.Name.rfind(kProc, 0) == 0) out.push_back(p.Name.substr(kProc.size()) + "=" + p.Value);
  }
  return out;
}

// Fake identities of the files the kernel runs: the executable of each
// snapshot process, and what the host's paths name.
metadata::FileIdentity fileID(std::uint64_t ino) { return {1, ino}; }

FileIdentifier fakeFiles(std::map<std::string, std::uint64_t> files) {
  // The map is captured by value because the returned function outlives the parameter. A path not
  // in the map gives nullopt, as for a file that cannot be identified.
  return [files](const std::string& path) -> std::optional<metadata::FileIdentity> {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return fileID(it->second);
  };
}

TEST(RunningProcesses, Tagging) {
  // Start times are written in the local zone, so it is fixed to UTC for the expected texts; tzset
  // makes the C library take the change in. With it 1714548600 seconds come out as
  // 2024-05-01T07:30:00Z.
  setenv("TZ", "UTC0", 1);
  tzset();
  metadata::TimePoint started(std::chrono::seconds(1714548600));
  // Pid, parent, name, path, start time and file identity of each process. Two processes run the
  // same file, one of them without a start time, and the last has no path and so can match no
  // package.
  std::vector<ProcessInfo> snapshot{{812, 1, "sshd", "/usr/sbin/sshd", started, fileID(10)},
                                    {900, 1, "tail", "/usr/bin/tail", std::nullopt, fileID(20)},
                                    {901, 1, "tail", "/usr/bin/tail", started, fileID(20)},
                                    {5, 1, "none", "", started, fileID(30)}};
  auto files = fakeFiles({{"/usr/sbin/sshd", 10}, {"/usr/bin/tail", 20}});
  auto ssh = Pkg("openssh-server", "1");
  // The same file is given as source path and as artifact path; the process must still be recorded
  // only once.
  ssh->AppendSourcePathProperty("/usr/sbin/sshd");
  ssh->AppendArtifact({"/usr/sbin/sshd", "/etc/ssh/sshd_config"});
  auto nested = Pkg("sshd-part", "1");
  nested->AppendArtifact({"/usr/sbin/sshd"});
  // The nested package is not passed on its own, so its tags show that the tagging descends into
  // nested packages.
  ssh->AppendNestedPackage({nested});
  auto tail = Pkg("coreutils", "9.1");
  tail->AppendArtifact({"/usr/bin/tail", "/usr//bin/tail"});
  auto idle = Pkg("idle", "1");
  // A null canonicalizer selects the host's directory links, while the identities come from the
  // fake files.
  tagProcesses({ssh, tail, idle}, snapshot, nullptr, files);
  EXPECT_THAT(ProcessProps(ssh), ElementsAre("812:started_at=2024-05-01T07:30:00Z", "812:path=/usr/sbin/sshd"));
  EXPECT_THAT(ProcessProps(nested), ElementsAre("812:started_at=2024-05-01T07:30:00Z", "812:path=/usr/sbin/sshd"));
  // Both spellings of one file give one pair; a process without a start time gives its path only.
  EXPECT_THAT(ProcessProps(tail),
              ElementsAre("900:path=/usr/bin/tail", "901:started_at=2024-05-01T07:30:00Z", "901:path=/usr/bin/tail"));
  EXPECT_THAT(ProcessProps(idle), IsEmpty());

  // A list that carries process properties already is left alone.
  tagProcesses({ssh, tail}, snapshot, nullptr, files);
  EXPECT_EQ(ProcessProps(ssh).size(), 2u);
  EXPECT_EQ(ProcessProps(tail).size(), 3u);
  // TZ belongs to the whole process, so it is cleared again for the tests that follow.
  unsetenv("TZ");
  tzset();
}

// A container's process reports the path inside its own mount namespace:
// at a host package's path it runs some other file, and tags nothing.
TEST(RunningProcesses, OnlyAProcessRunningTheHostsOwnFileTagsItsPackage) {
  // executable is the file the process really runs, hostFiles what the host finds at a path. A tag
  // needs both to be known and equal.
  struct Case {
    std::string name;
    std::optional<metadata::FileIdentity> executable;
    std::map<std::string, std::uint64_t> hostFiles;
    std::vector<std::string> want;
  };
  // The path matches the package in every case, so only the identity decides: 10 against 10 tags,
  // 99 against 10 does not, and an unknown identity on either side counts as no match.
  const std::vector<Case> cases = {
      {"the host's file", fileID(10), {{"/usr/bin/nginx", 10}}, {"70:path=/usr/bin/nginx"}},
      {"another namespace's file at the path", fileID(99), {{"/usr/bin/nginx", 10}}, {}},
      {"the executable cannot be read", std::nullopt, {{"/usr/bin/nginx", 10}}, {}},
      {"the host has no such file", fileID(10), {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<ProcessInfo> snapshot{{70, 1, "nginx", "/usr/bin/nginx", std::nullopt, c.executable}};
    auto pkg = Pkg("nginx", "1.22");
    pkg->AppendArtifact({"/usr/bin/nginx"});
    auto src = Pkg("nginx-bin", "1.22");
    src->AppendSourcePathProperty("/usr/bin/nginx");
    // The canonicalizer returns paths unchanged, so the directory links of the machine running the
    // test play no part.
    tagProcesses({pkg, src}, snapshot, [](const std::string& p) { return p; }, fakeFiles(c.hostFiles));
    EXPECT_EQ(ProcessProps(pkg), c.want) << c.name;
    EXPECT_EQ(ProcessProps(src), c.want) << c.name << " (source path)";
  }
}

// The real kernel: a process of a private mount namespace runs another
// file bind-mounted over a host package's path.
TEST(RunningProcesses, AProcessOfAnotherMountNamespaceDoesNotTagTheHostsPackage) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (a mount namespace and a bind mount)";
  if (!testutil::HaveTool("unshare") || !testutil::HaveTool("mount")) GTEST_SKIP() << "needs unshare and mount";
  TempDir root;
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_directories(root / "ctr");
  const std::string hostPath = root / "usr/bin/kx-tool";
  // Two copies of one program have the same content but are different files, so only the file
  // identity can tell them apart.
  for (const std::string& to : {hostPath, std::string(root / "ctr/kx-tool")}) {
    std::filesystem::copy_file("/bin/sleep", to);
  }
  struct child {
    // Stays -1 until fork has returned. The destructor must not pass that on: kill with pid -1
    // signals every process the caller may signal, which for root is nearly all of them.
    pid_t pid = -1;
    ~child() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  };
  auto start = [&](const std::string& script) {
    child c;
    c.pid = ::fork();
    // The forked child either becomes the shell or leaves through _exit, so it never runs the
    // test's destructors or goes on with the remaining tests.
    if (c.pid == 0) {
      ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return c;
  };
  // The exec replaces the shell, so the child's own pid runs the tool.
  child inside = start("exec unshare --mount --propagation private sh -c " +
                       testutil::ShellQuote("mount --bind " + testutil::ShellQuote(root / "ctr/kx-tool") + " " +
                                            testutil::ShellQuote(hostPath) + " && exec " +
                                            testutil::ShellQuote(hostPath) + " 600"));
  // The same path without a namespace of its own, so this process runs the host's file.
  child outside = start("exec " + testutil::ShellQuote(hostPath) + " 600");
  ASSERT_GT(inside.pid, 0);
  ASSERT_GT(outside.pid, 0);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  // Gives nullopt when the process has not reached the tool in time. Only the pid differs between
  // the two calls; parent and start time are filled in by hand.
  auto snapshotOf = [&](pid_t pid) -> std::optional<ProcessInfo> {
    // Wait for the exec of the tool (generous: loaded machines).
    for (int i = 0; i < 3000; ++i) {
      auto p = metadata::readProcess("/proc", pid, ticks, std::nullopt);
      // Until the exec is done the link names the shell or unshare, so the loop waits for the
      // tool's own path. The path is the same for both processes; the identity in p.Exe is what
      // differs.
      if (p.ExeLink && *p.ExeLink == hostPath && p.Exe) return ProcessInfo{pid, 1, p.Name, *p.ExeLink, std::nullopt, p.Exe};
      // 3000 rounds of 10 ms make a limit of about 30 seconds.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  };
  auto in = snapshotOf(inside.pid);
  auto out = snapshotOf(outside.pid);
  // Without both snapshots the check below would prove little, so a process that never got there
  // fails the test here.
  ASSERT_TRUE(in.has_value()) << "the namespaced process never reported " << hostPath;
  ASSERT_TRUE(out.has_value());
  auto pkg = Pkg("kx-tool", "1");
  pkg->AppendArtifact({hostPath});
  // Neither canonicalizer nor identifier is given, so the real directory links and the real stat
  // are used. The namespaced process comes first and must leave no property.
  tagProcesses({pkg}, {*in, *out});
  EXPECT_THAT(ProcessProps(pkg), ElementsAre(std::to_string(outside.pid) + ":path=" + hostPath));
}

// A merged-/usr layout: packages list /bin/bash and /lib/.../ld.so, the
// kernel reports the executables under /usr.
TEST(RunningProcesses, TaggingThroughTheTargetsDirectoryLinks) {
  TempDir root;
  std::filesystem::create_directories(root / "usr/bin");
  std::filesystem::create_directories(root / "usr/lib/x86_64-linux-gnu");
  WriteFile(root / "usr/bin/bash", "");
  WriteFile(root / "usr/bin/sh-target", "");
  // The link targets are relative, so they resolve inside the temporary tree and not in the host's
  // own /usr.
  std::filesystem::create_directory_symlink("usr/bin", root / "bin");
  std::filesystem::create_directory_symlink("usr/lib", root / "lib");
  // A link as the last element is the package's own file, not followed.
  std::filesystem::create_symlink("sh-target", root / "usr/bin/sh");
  auto host = HostFileIdentities();
  // The identities come from a real stat of the files, the same source the tagging uses by
  // default, so they agree whenever the paths do.
  std::vector<ProcessInfo> snapshot{{41, 1, "bash", root / "usr/bin/bash", std::nullopt, host(root / "usr/bin/bash")},
                                    {42, 1, "sh", root / "usr/bin/sh-target", std::nullopt,
                                     host(root / "usr/bin/sh-target")}};
  // Without an identity nothing would be tagged, and the cases that expect no tag would pass for
  // the wrong reason.
  ASSERT_TRUE(snapshot[0].Executable.has_value());
  struct Case {
    std::string name;
    std::vector<std::string> artifacts;
    std::vector<std::string> want;
  };
  // "lib/../bin//./bash" is cleaned to bin/bash, and its directory then resolves to usr/bin, the
  // kernel's spelling. bin/sh becomes usr/bin/sh and stops there, so it does not match process 42,
  // which runs sh-target. A missing directory is kept as written and matches nothing.
  const std::vector<Case> cases = {
      {"through /bin", {root / "bin/bash"}, {"41:path=" + (root / "usr/bin/bash")}},
      {"both spellings", {root / "bin/bash", root / "usr/bin/bash"}, {"41:path=" + (root / "usr/bin/bash")}},
      {"unclean", {root / "lib/../bin//./bash"}, {"41:path=" + (root / "usr/bin/bash")}},
      {"final link not followed", {root / "bin/sh"}, {}},
      {"missing directory", {root / "nowhere/bash"}, {}},
  };
  for (const auto& c : cases) {
    auto pkg = Pkg("bash", "5.2");
    pkg->AppendArtifact(c.artifacts);
    tagProcesses({pkg}, snapshot);
    EXPECT_EQ(ProcessProps(pkg), c.want) << c.name;
  }
  // The source path is compared the same way.
  auto src = Pkg("bash", "5.2");
  src->AppendSourcePathProperty(root / "bin/bash");
  tagProcesses({src}, snapshot);
  EXPECT_THAT(ProcessProps(src), ElementsAre("41:path=" + (root / "usr/bin/bash")));
}

TEST(HostEnvironment, SetEnvAndSecrets) {
  Host h;
  // Replaces the real environment and has to be set before Init, which reads it. The list mixes an
  // ordinary variable, a tag, the program's own credentials and an entry without "=".
  h.artifact->SetEnvironFunc([] {
    return std::vector<std::string>{"PATH=/bin", "KESTRIX_TAG_Team=core", "QUILLAN_KESTRIX_PASSWORD=pw",
                                    "ZEL_SECRET_ACCESS_KEY=sk", "ZEL_SESSION_TOKEN=tok", "ZEL_ACCESS_KEY_ID=AKID",
                                    "broken"};
  });
  // Accepted but lost: Init builds the list anew from the environment, so BEFORE is missing from
  // the result below.
  ASSERT_THAT(h.artifact->SetEnv("BEFORE", "1"), testutil::IsOk());
  ASSERT_THAT(h.Init(), testutil::IsOk());
  // After Init the variable is added to the list, but the tags have been turned into properties by
  // then, so it gives no tag.
  ASSERT_THAT(h.artifact->SetEnv("KESTRIX_TAG_later", "x"), testutil::IsOk());
  // The password, the secret key, the session token and the access key id are held back, and the
  // entry without "=" is dropped. The others keep their order, with the later one at the end.
  EXPECT_THAT(h.artifact->GetEnvVars(),
              ElementsAre(EnvVars{"PATH", "/bin"}, EnvVars{"KESTRIX_TAG_Team", "core"},
                          EnvVars{"KESTRIX_TAG_later", "x"}));
  std::vector<std::string> tags;
  for (const auto& p : h.artifact->GetArtifactProperties()) {
    if (p.Name.find("kestrix_tag:") != std::string::npos) tags.push_back(p.Name + "=" + p.Value);
  }
  // Only the tag present during Init is there, with its key in lower case.
  EXPECT_THAT(tags, ElementsAre(metadata::kHostPrefix + "kestrix_tag:team=core"));
}

TEST(HostFiles, LinksAreNotRead) {
  TempDir d;
  WriteFile(d / "real", "content");
  std::filesystem::create_symlink(d / "real", d / "link");
  Host h;
  ASSERT_THAT(h.Init(), testutil::IsOk());
  // Started after Init, so the exact list of debug messages below holds only what ReadFile writes.
  ScopedLogCapture log;
  auto got = h.artifact->ReadFile(d / "link");
  ASSERT_THAT(got, testutil::IsOk());
  EXPECT_EQ(*got, "");
  EXPECT_THAT(log->Debugs(), ElementsAre("file has symlink - ReadFile() skipped"));
  EXPECT_EQ(*h.artifact->ReadFile(d / "real"), "content");
  // The message starts with lstat because the path is checked for being a link before it is
  // opened, so a missing file already fails at that step.
  EXPECT_THAT(h.artifact->ReadFile(d / "missing"), testutil::HasMessage(::testing::StartsWith("lstat ")));
  // Stat describes the link itself, not the file it points to; otherwise the link bit could not be
  // set.
  EXPECT_TRUE(h.artifact->Stat(d / "link")->Mode & ModeSymlink);
}

std::map<std::string, std::string> PropertyMap(const std::vector<properties::Property>& props) {
  std::map<std::string, std::string> m;
  // emplace keeps the first value when a name occurs more than once.
  for (const auto& p : props) m.emplace(p.Name, p.Value);
  return m;
}

TEST(HostInit, HostPropertiesWithoutCloud) {
  Host h;
  ScopedLogCapture log;
  ASSERT_THAT(h.Init(), testutil::IsOk());
  utsname u{};
  uname(&u);
  auto props = PropertyMap(h.artifact->GetArtifactProperties());
  EXPECT_EQ(props[metadata::kHostPrefix + "kernel_name"], "Linux");
  EXPECT_EQ(props[metadata::kHostPrefix + "kernel_version"], u.release);
  EXPECT_EQ(props[metadata::kHostPrefix + "cpu_architecture"], u.machine);
  EXPECT_FALSE(props[metadata::kHostPrefix + "boot_id"].empty());
  const auto& host = props[metadata::kHostPrefix + "hostname"];
  // The hostname must not carry the newline of the file or call it came from. An empty name passes
  // too, since a host may have none.
  EXPECT_EQ(host, std::string(strutils::Trim(host)));
  // Looks through all properties, so a cloud property of any kind fails the test.
  for (const auto& [name, value] : props) EXPECT_EQ(name.find(metadata::kCloudPrefix), std::string::npos) << name;
  EXPECT_EQ(h.artifact->GetPlatform(), "linux");
  EXPECT_THAT(log->Debugs(), Contains("Cloud metadata collection is disabled, skipping IMDS detection"));
}

TEST(HostInit, CloudPropertiesAndTheirFailure) {
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake metadata server";
  auto instance = json{{"compute", {{"location", "eastus"}, {"zone", "2"}, {"vmSize", "B1s"}, {"vmId", "v"}}}};
  // Both rounds detect Azure; they differ in whether the request for the instance data succeeds
  // afterwards.
  for (bool failing : {false, true}) {
    // In the failing round the first answer, 200, lets detection succeed and the second, 500,
    // makes the fetch fail. In the other round the single answer serves both requests. The
    // identity path answers 400 each time, so the tenant is never available.
    json routes = json::array({json{{"path", "/metadata/instance"},
                                    {"responses", failing ? json::array({json{{"status", 200}}, json{{"status", 500}}})
                                                          : json::array({json{{"status", 200}, {"body", instance.dump()}}})}},
                               json{{"path", "/metadata/identity/info"}, {"responses", json::array({json{{"status", 400}}})}}});
    auto srv = wexby::testkit::FakeServer::Start(json{{"routes", routes}});
    ASSERT_THAT(srv, testutil::IsOk());
    Host h;
    h.cfg->SkipCloudMetadata = false;
    metadata::CloudEndpoints e;
    e.AzureBaseURL = (*srv)->URL();
    // Nothing listens on this port, so the connection is refused at once and no other provider can
    // be detected; the client factory below fails for the same purpose.
    e.GCPBaseURL = "http://127.0.0.1:" + std::to_string(wexby::testkit::ClosedPort());
    e.NewIMDSClient = [](const ContextPtr&) -> Result<metadata::imdsClientPtr> { return Error::New("no config"); };
    h.artifact->SetCloudEndpoints(e);
    ScopedLogCapture log;
    // Init succeeds in both rounds: a failed cloud request costs a warning and the cloud
    // properties, not the scan.
    ASSERT_THAT(h.Init(), testutil::IsOk());
    auto props = PropertyMap(h.artifact->GetArtifactProperties());
    if (failing) {
      for (const auto& [name, value] : props) EXPECT_EQ(name.find(metadata::kCloudPrefix), std::string::npos) << name;
      EXPECT_THAT(log->Warnings(), Contains("error retrieving IMDS metadata, SBOM will not include it: azure IMDS "
                                            "returned status 500"));
    } else {
      EXPECT_EQ(props[metadata::kCloudPrefix + "provider"], "azure");
      EXPECT_EQ(props[metadata::kCloudPrefix + "instance_location"], "eastus-2");
      // A tenant that could not be fetched is left out, not written as an empty value, and the
      // other cloud properties stay.
      EXPECT_EQ(props.count(metadata::kCloudPrefix + "tenant_id"), 0u);
      EXPECT_FALSE(props[metadata::kHostPrefix + "kernel_name"].empty());
    }
  }
}

TEST(HostLifecycle, ProcessCollectionTagsAfterDeduplication) {
  TempDir proc;
  WriteFile(proc / "stat", "btime 0\n");
  WriteFile(proc / "77/stat", "77 (tail) S 1 77 77 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 1\n");
  // Points at the host's real program, so the identity behind the link and that of the package's
  // path are the same file.
  std::filesystem::create_symlink("/usr/bin/tail", proc / "77/exe");
  for (bool collect : {false, true}) {
    Host h;
    h.cfg->EnableProcessCollection = collect;
    metadata::HostSources src;
    src.ProcRoot = proc.path();
    h.artifact->SetHostSources(src);
    ASSERT_THAT(h.Init(), testutil::IsOk());
    ASSERT_THAT(h.artifact->PreProcess(*Context::Background()), testutil::IsOk());
    // The snapshot is taken only when collection is on; otherwise it stays empty and PostProcess
    // has nothing to tag with.
    EXPECT_EQ(h.artifact->ProcessSnapshot().size(), collect ? 1u : 0u);
    auto a = Pkg("coreutils", "9.1");
    a->AppendArtifact({"/usr/bin/tail"});
    // Two packages of one name and version, of which only the first lists the running file.
    // PostProcess merges them into one, and the finding that remains must carry the process.
    h.artifact->PushPackageFinding({a, Pkg("coreutils", "9.1")});
    ASSERT_THAT(h.artifact->PostProcess(*Context::Background()), testutil::IsOk());
    auto kept = h.artifact->GetPackageFindings();
    ASSERT_EQ(kept.size(), 1u);
    if (collect) {
      EXPECT_THAT(ProcessProps(kept[0]), Contains("77:path=/usr/bin/tail"));
    } else {
      EXPECT_THAT(ProcessProps(kept[0]), IsEmpty());
    }
  }
}

TEST(HostLifecycle, DocumentCarriesHostPropertiesOnTheOperatingSystem) {
  Host h;
  ASSERT_THAT(h.Init(), testutil::IsOk());
  ASSERT_THAT(h.artifact->PreProcess(*Context::Background()), testutil::IsOk());
  // Added after PreProcess and still expected in the document, since the operating-system
  // component is put together when the findings are encoded.
  h.artifact->AppendOSProperty({properties::Prefixed("os_extra"), "1"});
  auto doc = h.artifact->EncodeFindings();
  ASSERT_THAT(doc, testutil::IsOk());
  std::stringstream s;
  s << (*doc)->rdbuf();
  auto j = json::parse(s.str());
  // The host facts belong to the operating-system component, so the document's metadata names no
  // component of its own.
  EXPECT_FALSE(j["metadata"].contains("component"));
  bool found = false;
  for (const auto& c : j["components"]) {
    if (c["type"] != "operating-system") continue;
    found = true;
    std::vector<std::string> names;
    for (const auto& p : c["properties"]) names.push_back(p["name"]);
    EXPECT_THAT(names, Contains(metadata::kHostPrefix + "kernel_name"));
    EXPECT_THAT(names, Contains(properties::Prefixed("os_extra")));
  }
  // Without this the test would pass when the document has no operating-system component, because
  // the checks in the loop would never run.
  EXPECT_TRUE(found);
}

TEST(HostLifecycle, ExitOnAFreshArtifact) {
  Host h;
  ScopedLogCapture log;
  // Called without Init or PreProcess: Exit must cope with an artifact that holds no lists,
  // snapshot or configuration yet.
  h.artifact->Exit();
  EXPECT_THAT(log->Infos(), ElementsAre("cleaning up any file system artifacts"));
}

TEST(HostLifecycle, SelectionFailureIsInvalidClientConfig) {
  Host h;
  // The mock hands this error back when Init sets up the scanners. Init keeps the text and puts
  // the InvalidClientConfig kind in front, so a wrong scanner name is reported as a mistake in the
  // settings.
  h.registry->SetupErr = Error::New("scanner \"nope\" not found");
  auto err = h.Init();
  EXPECT_EQ(err.Message(), "[InvalidClientConfig]: scanner \"nope\" not found");
}

}  // namespace
}  // namespace kestrix::artifacts::localhost
