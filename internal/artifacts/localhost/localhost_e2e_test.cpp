// Runs the built program on this host the way a user does. Runs that may ask
// the cloud metadata services happen inside a network namespace of their own,
// so no request leaves the machine.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/testutil/files.h"
#include "internal/testutil/process.h"
#include "internal/testutil/programrun.h"
#include "wexby/testkit/fake_server.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using kestrix::testutil::ShellQuote;
using kestrix::testutil::Slurp;
using ::testing::HasSubstr;
using ::testing::Not;

// Both prefixes are spelled out here instead of being taken from the program's headers, so a
// renamed property prefix makes these tests fail.
const std::string kHost = "pelnor:quillan:sbom_generator:metadata:host:";
const std::string kCloud = "pelnor:quillan:sbom_generator:metadata:imds:";

// Strips newlines and spaces at the end only. Files such as boot_id under /proc end in a newline
// that the property values do not carry.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Every component of a document, nested ones included.
void Walk(const json& comps, std::vector<json>& out) {
  for (const auto& c : comps) {
    // A parent is stored before its children, and out is appended to, never cleared.
    out.push_back(c);
    if (c.contains("components")) Walk(c["components"], out);
  }
}

// A network namespace with only its loopback interface, removed at the end.
class ScopedNetns {
 public:
  // The pid keeps test processes running side by side apart, the counter several namespaces of one
  // process: kx-lh-4711-0, then kx-lh-4711-1.
  ScopedNetns() : name_("kx-lh-" + std::to_string(getpid()) + "-" + std::to_string(counter_++)) {}
  ~ScopedNetns() {
    if (made_) kestrix::testutil::Sh("ip netns del " + name_ + " 2>/dev/null");
  }
  // Empty when made, else why not.
  std::string Make(const std::vector<std::string>& loopbackAddrs) {
    // Every reason returned from here on ends up as the skip message of the calling test, so a
    // machine without these means skips instead of failing.
    if (geteuid() != 0) return "network namespaces need root";
    if (!kestrix::testutil::HaveTool("ip")) return "ip (iproute2) is missing";
    if (kestrix::testutil::Sh("ip netns add " + name_ + " 2>/dev/null") != 0) return "ip netns add failed here";
    // Set as soon as the namespace exists, so the destructor removes it even when one of the steps
    // below fails.
    made_ = true;
    // A new namespace starts with its loopback interface down; until it is up, nothing inside can
    // reach an address on it.
    if (kestrix::testutil::Sh("ip -n " + name_ + " link set lo up") != 0) return "cannot bring up lo";
    for (const auto& a : loopbackAddrs) {
      if (kestrix::testutil::Sh("ip -n " + name_ + " addr add " + a + " dev lo") != 0) return "cannot add " + a;
    }
    return "";
  }
  // The trailing space matters: Run puts this text directly before the program's command line.
  // Launcher gives the same command as separate words.
  std::string Exec() const { return "ip netns exec " + name_ + " "; }
  std::vector<std::string> Launcher() const { return {"ip", "netns", "exec", name_}; }

 private:
  static inline int counter_ = 0;
  std::string name_;
  bool made_ = false;
};

class LocalhostRun : public kestrix::testutil::ProgramRun {
 protected:
  LocalhostRun() : ProgramRun("kx-localhost-e2e-") {}

  json Doc(const std::string& name) {
    auto text = Slurp(dir_ / name);
    // An EXPECT, because an ASSERT cannot be used in a function that returns a value. The empty
    // object stands in for a missing document, since parsing an empty text would throw.
    EXPECT_FALSE(text.empty()) << Logs();
    return text.empty() ? json::object() : json::parse(text);
  }
  static json OS(const json& doc) {
    for (const auto& c : doc["components"]) {
      if (c["type"] == "operating-system") return c;
    }
    return json::object();
  }
  // The properties of the operating-system component.
  static std::map<std::string, std::string> HostProps(const json& doc) {
    std::map<std::string, std::string> m;
    auto os = OS(doc);
    if (os.contains("properties")) {
      // A property without a value reads as "", and of several with one name the last wins. The
      // tests' props[...] also gives "" for an absent property, so absence is checked with count.
      for (const auto& p : os["properties"]) m[p["name"]] = p.value("value", "");
    }
    return m;
  }
  static bool AnyCloudProperty(const std::map<std::string, std::string>& props) {
    for (const auto& [k, v] : props) {
      // rfind with position 0 matches only at the start of the name, so this is a prefix test.
      if (k.rfind(kCloud, 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(LocalhostRun, HostFactsOnTheOperatingSystemComponent) {
  // With cloud metadata switched off the run asks no metadata service, so it needs no namespace.
  ASSERT_EQ(Run("localhost --skip-cloud-metadata --path /etc/hostname -q -o h.json"), 0) << Logs();
  EXPECT_EQ(last_.out, "");
  auto doc = Doc("h.json");
  utsname u{};
  uname(&u);
  auto props = HostProps(doc);
  EXPECT_EQ(props[kHost + "kernel_name"], "Linux");
  // The program runs on the same kernel as this test, so uname here gives the values to expect.
  EXPECT_EQ(props[kHost + "kernel_version"], u.release);
  EXPECT_EQ(props[kHost + "cpu_architecture"], u.machine);
  EXPECT_EQ(props[kHost + "boot_id"], Trimmed(Slurp("/proc/sys/kernel/random/boot_id")));
  if (auto hostname = Trimmed(Slurp("/etc/hostname")); !hostname.empty()) {
    EXPECT_EQ(props[kHost + "hostname"], hostname);
  }
  EXPECT_FALSE(AnyCloudProperty(props));
  EXPECT_FALSE(doc["metadata"].contains("component"));
  auto v = kestrix::testutil::Validate(dir_ / "h.json");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

TEST_F(LocalhostRun, TagsFromTheEnvironment) {
  // env sets the variables because a shell assignment cannot have a dot in its name, as the second
  // one does.
  ASSERT_EQ(Run("localhost --skip-cloud-metadata --path /etc/hostname -o t.json",
                "env KESTRIX_TAG_Team=core 'KESTRIX_TAG_a.b=x' "),
            0)
      << Logs();
  auto props = HostProps(Doc("t.json"));
  // The key is lower-cased, Team becoming team, while the value stays as given. A key with a dot
  // is dropped with a warning and the run still succeeds.
  EXPECT_EQ(props[kHost + "kestrix_tag:team"], "core");
  EXPECT_EQ(props.count(kHost + "kestrix_tag:a.b"), 0u);
  EXPECT_THAT(last_.err, HasSubstr("tag key 'a.b' contains invalid characters, ignoring"));
}

TEST_F(LocalhostRun, ListeningServerIsAnOpenPort) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  // sin_port stays 0, so the kernel picks a free port; getsockname below reads back which one.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  // The status is kept and checked only after close, because a failing ASSERT returns at once and
  // would leave the socket open.
  int status = Run("localhost --skip-cloud-metadata --path /etc/hostname -q -o p.json");
  close(fd);
  ASSERT_EQ(status, 0) << Logs();
  auto props = HostProps(Doc("p.json"));
  // The test process itself owns the socket, so its own pid and comm are expected. Reading comm
  // from /proc gives the name as the kernel stores it, cut to 15 characters.
  std::string comm = Trimmed(Slurp("/proc/self/comm"));
  EXPECT_EQ(props[kHost + "open_port:" + std::to_string(port) + ":tcp"],
            "127.0.0.1 (PID: " + std::to_string(getpid()) + ") [" + comm + "]");
}

TEST_F(LocalhostRun, ProcessCollectionOnlyOnTheLocalHost) {
  fs::create_directories(dir_ / "tree");
  // On a directory scan the option is only warned about: the run must still end with status 0.
  ASSERT_EQ(Run("directory --path tree --collect-processes -o d.json"), 0) << Logs();
  EXPECT_THAT(last_.err, HasSubstr("--collect-processes applies only to localhost scans; ignoring for this artifact type"));

  // The tag goes to the package that owns the file, so without an owner there is nothing to check.
  // The skip comes after the directory half, which runs on any machine.
  if (!fs::exists("/usr/bin/tail") || kestrix::testutil::Sh("dpkg -S /usr/bin/tail >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no dpkg package owns /usr/bin/tail here";
  }
  // A top-level process: its starter exits, so it belongs to the first process.
  auto pidText = kestrix::testutil::Capture("sh -c '/usr/bin/tail -f /dev/null >/dev/null 2>&1 & echo $!'");
  int pid = std::atoi(pidText.c_str());
  // Must come before the killer below is built: kill with pid 0 would signal the test's own
  // process group.
  ASSERT_GT(pid, 0);
  // A destructor does the killing, so tail also ends when a skip or a failed assertion leaves the
  // test early.
  struct killer {
    int pid;
    ~killer() { kill(pid, SIGKILL); }
  } k{pid};
  // Gives the shell time to exit and tail time to replace the forked shell.
  usleep(100000);
  auto stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  // The name in parentheses may itself hold spaces or ")", so the fields are counted from the last
  // ")". For "77 (tail) S 1 77" the rest is "S 1 77", and its two characters from index 2 are "1
  // ". A parent pid of 10 gives "10" and is told apart by the missing space.
  auto fields = stat.substr(stat.rfind(')') + 2);
  if (fields.substr(2, 2) != "1 ") GTEST_SKIP() << "orphans are not adopted by the first process here";

  ASSERT_EQ(Run("localhost --skip-cloud-metadata --collect-processes -q -o c.json"), 0) << Logs();
  std::vector<json> all;
  Walk(Doc("c.json")["components"], all);
  const std::string name = "pelnor:quillan:sbom_generator:host:process_id:" + std::to_string(pid) + ":path";
  std::set<std::string> tagged;
  for (const auto& c : all) {
    for (const auto& p : c.value("properties", json::array())) {
      if (p["name"] == name && p["value"] == "/usr/bin/tail") tagged.insert(c["name"].get<std::string>());
    }
  }
  // Other packages may carry the tag too; only coreutils is required to.
  EXPECT_TRUE(tagged.count("coreutils")) << Logs();
}

TEST_F(LocalhostRun, FullScanFindsTheDpkgPackagesOfAVolumeScan) {
  if (!fs::exists("/var/lib/dpkg/status") || !fs::exists("/usr/lib/os-release")) {
    GTEST_SKIP() << "this machine has no dpkg status or os-release";
  }
  ASSERT_EQ(Run("localhost --skip-cloud-metadata -q -o full.json"), 0) << Logs();
  // The volume root holds nothing but copies of the two files, so both scans read the same package
  // status and the same os-release.
  fs::create_directories(dir_ / "root/var/lib/dpkg");
  fs::create_directories(dir_ / "root/etc");
  fs::copy_file("/var/lib/dpkg/status", dir_ / "root/var/lib/dpkg/status");
  fs::copy_file("/usr/lib/os-release", dir_ / "root/etc/os-release");
  ASSERT_EQ(Run("volume --path root --scanners dpkg -q -o vol.json"), 0) << Logs();
  auto debs = [](const json& doc) {
    std::vector<json> all;
    Walk(doc["components"], all);
    std::set<std::string> purls;
    for (const auto& c : all) {
      std::string purl = c.value("purl", "");
      // Only Debian purls are compared, as a set: order, nesting and repeats make no difference.
      if (purl.rfind("pkg:deb/", 0) == 0) purls.insert(purl);
    }
    return purls;
  };
  auto host = debs(Doc("full.json"));
  auto volume = debs(Doc("vol.json"));
  // Two empty sets would be equal, so the comparison below proves something only when the host
  // scan found packages.
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(host, volume);
  auto v = kestrix::testutil::Validate(dir_ / "full.json");
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

TEST_F(LocalhostRun, OffCloudInANamespace) {
  ScopedNetns ns;
  // No address is added, so requests to the metadata services find no one and detection has to
  // give up by itself.
  if (auto why = ns.Make({}); !why.empty()) GTEST_SKIP() << why;
  ASSERT_EQ(Run("localhost --path /etc/hostname -v -o n.json", ns.Exec()), 0) << Logs();
  EXPECT_THAT(last_.out, HasSubstr("No cloud provider detected"));
  EXPECT_THAT(last_.out, HasSubstr("Azure IMDS not available"));
  EXPECT_FALSE(AnyCloudProperty(HostProps(Doc("n.json"))));
}

TEST_F(LocalhostRun, AzureInANamespace) {
  ScopedNetns ns;
  // The metadata address is put on the namespace's own loopback interface, so the program's
  // unchanged requests reach the fake server.
  if (auto why = ns.Make({"169.254.169.254/32"}); !why.empty()) GTEST_SKIP() << why;
  if (!wexby::testkit::HavePython()) GTEST_SKIP() << "python3 is needed for the fake Azure server";
  json compute = {{"azEnvironment", "AzurePublicCloud"}, {"location", "eastus"}, {"zone", "2"},
                  {"resourceId", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Compute/virtualMachines/vm"},
                  {"resourceGroupName", "rg"}, {"subscriptionId", "s"}, {"vmId", "v-1"}, {"vmSize", "Standard_B1s"}};
  json script = {{"bind", {{"host", "169.254.169.254"}, {"port", 80}}},
                 {"routes", json::array({{{"path", "/metadata/instance"},
                                          {"responses", json::array({{{"status", 200}, {"body", json{{"compute", compute}}.dump()}}})}},
                                         {{"path", "/metadata/identity/info"},
                                          {"responses", json::array({{{"status", 200}, {"body", R"({"tenantId":"t-1"})"}}})}}})}};
  // The server is started through the launcher because it must live in the same namespace as the
  // program; outside it could neither bind this address nor be reached.
  auto srv = wexby::testkit::FakeServer::Start(script, ns.Launcher());
  ASSERT_TRUE(srv.ok()) << srv.error().Message();
  ASSERT_EQ(Run("localhost --path /etc/hostname -v -o az.json", ns.Exec()), 0) << Logs();
  EXPECT_THAT(last_.out, HasSubstr("Detected Azure cloud provider"));
  auto props = HostProps(Doc("az.json"));
  EXPECT_EQ(props[kCloud + "provider"], "azure");
  // Joined from two fields of the answer: location "eastus" and zone "2" give "eastus-2".
  EXPECT_EQ(props[kCloud + "instance_location"], "eastus-2");
  EXPECT_EQ(props[kCloud + "instance_type"], "Standard_B1s");
  EXPECT_EQ(props[kCloud + "instance_partition"], "AzurePublicCloud");
  EXPECT_EQ(props[kCloud + "tenant_id"], "t-1");
  EXPECT_EQ(props[kCloud + "vm_id"], "v-1");
  auto reqs = (*srv)->Requests();
  // Three at least: the instance path is asked once to detect Azure and once for the data, and the
  // identity path for the tenant.
  ASSERT_GE(reqs.size(), 3u);
  // Azure's service refuses requests without this header, so detection has to send it as well.
  for (const auto& r : reqs) EXPECT_EQ(wexby::testkit::HeaderOf(r, "Metadata"), "true");
}

}  // namespace
