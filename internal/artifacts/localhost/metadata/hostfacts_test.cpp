/*
 * Checks how host facts are gathered: boot data, environment tags, network interfaces, open ports
 * and processes. Most tests write a small proc tree into a temporary directory and point
 * HostSources::ProcRoot at it, or hand literal rows straight to the parsing helpers. They then
 * compare the returned values, and often the captured log lines, with exact expectations. A few
 * tests read the real machine instead and assert only what must hold on any host. Local time
 * depends on the process-wide TZ setting, so tests that compare formatted times hold a ScopedTZ
 * while they do so.
 */
#include "internal/artifacts/localhost/metadata/hostfacts.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/artifacts/artifactstest/hosttree.h"
#include "internal/testutil/env.h"
#include "internal/testutil/files.h"
#include "internal/testutil/logcapture.h"
#include "internal/testutil/matchers.h"

namespace kestrix::artifacts::localhost::metadata {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testutil::ScopedEnv;
using testutil::ScopedLogCapture;
using testutil::TempDir;
using testutil::WriteFile;

// The local zone for one test: a POSIX rule, so no zone database is needed.
class ScopedTZ {
 public:
  // env_ is initialised before the constructor body runs, so tzset() already reads the new TZ
  // value. Without the call the C library could go on using the zone it loaded earlier.
  explicit ScopedTZ(const char* tz) : env_("TZ", tz) { tzset(); }
  ~ScopedTZ() { tzset(); }

 private:
  ScopedEnv env_;
};

TimePoint At(std::int64_t unixSeconds) { return TimePoint(std::chrono::seconds(unixSeconds)); }

TEST(BootFacts, DiskUUIDOnlyInLowerCase) {
  EXPECT_EQ(parseBootDiskUUID("BOOT_IMAGE=/vmlinuz root=PARTUUID=0a1b2c3d-0000-4000-8000-00112233aabb ro quiet"),
            "0a1b2c3d-0000-4000-8000-00112233aabb");
  // The same id in upper case counts as no match and gives an empty string, not a lower-cased
  // copy.
  EXPECT_EQ(parseBootDiskUUID("root=PARTUUID=0A1B2C3D-0000-4000-8000-00112233AABB ro"), "");
  EXPECT_EQ(parseBootDiskUUID("root=/dev/sda1"), "");
}

TEST(BootFacts, BootTimeLine) {
  // The rule puts standard time one hour ahead of UTC and summer time two, from the last Sunday of
  // March to the last Sunday of October. 1714548600 is 07:30 UTC on 1 May 2024, so it must print
  // as 09:30 with +02:00.
  ScopedTZ tz("CET-1CEST,M3.5.0,M10.5.0/3");
  // The error cases separate three failures. A line counts as the btime line only when a space
  // follows the word, so a tab or a bare "btime" is "not found". With the space but no value the
  // format is invalid, and a value that is no number gives the integer parse error. In the last
  // case a 70000-character line comes first and the valid btime line after it is not reached.
  struct Case {
    std::string stat;
    std::string want;  // "" when an error is expected
    std::string err;
  } cases[] = {
      {"cpu 1 2 3\nbtime 1714548600\nprocesses 9\n", "2024-05-01T09:30:00+02:00", ""},
      {"cpu 1\nbtime\tx\n", "", "btime not found in /proc/stat content"},
      {"cpu 1\nbtime\n", "", "btime not found in /proc/stat content"},
      {"btime   \n", "", "invalid btime line format"},
      {"btime abc\n", "", "strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {std::string(70000, 'x') + "\nbtime 1\n", "", "btime not found in /proc/stat content"},
  };
  for (const auto& c : cases) {
    auto got = parseBootTime(c.stat);
    if (c.err.empty()) {
      ASSERT_THAT(got, testutil::IsOk());
      EXPECT_EQ(*got, c.want);
    } else {
      // Only the first 40 characters are printed on failure, because one input is a
      // 70000-character line.
      EXPECT_THAT(got, testutil::HasMessage(c.err)) << c.stat.substr(0, 40);
    }
  }
}

TEST(BootFacts, TimestampZones) {
  {
    ScopedTZ tz("UTC0");
    // The 999 milliseconds are cut off, not rounded up to the next second, and a zero offset is
    // written as "Z" instead of "+00:00".
    EXPECT_EQ(FormatTimestampISO8601(At(0) + std::chrono::milliseconds(999)), "1970-01-01T00:00:00Z");
  }
  ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
  // 1704067200 is midnight UTC on 1 January 2024. Five hours west of that is still the previous
  // year, so date, hour and offset must all come from the local zone.
  EXPECT_EQ(FormatTimestampISO8601(At(1704067200)), "2023-12-31T19:00:00-05:00");
}

TEST(Collector, ReadsHostFilesThroughTheView) {
  ScopedTZ tz("UTC0");
  TempDir root;
  WriteFile(root / "proc/cmdline", "root=PARTUUID=11111111-2222-3333-4444-555555555555\n");
  // The blanks in front and the newline at the end must be trimmed, since the expected id has
  // neither.
  WriteFile(root / "proc/sys/kernel/random/boot_id", "  6b5c4d3e-aaaa-bbbb-cccc-ddddeeeeffff\n");
  // 86400 seconds is exactly one day after the epoch, which under UTC0 formats as
  // 1970-01-02T00:00:00Z.
  WriteFile(root / "proc/stat", "cpu 0\nbtime 86400\n");
  WriteFile(root / "sys/class/dmi/id/product_uuid", "ec2a-uuid\n");
  artifactstest::HostTreeFS fs(root.path());
  HostSources src;
  src.ProcRoot = root / "proc";
  // An empty list keeps the real machine's interfaces out of the result.
  src.ListInterfaces = [] { return std::vector<platformInterface>{}; };
  ScopedLogCapture log;
  // The tag name is what follows the prefix, in lower case, so KESTRIX_TAG_Team becomes "team".
  // PATH lacks the prefix and is passed over.
  auto m = LinuxHostMetadataCollector(fs, {{"KESTRIX_TAG_Team", "core"}, {"PATH", "/bin"}}, src).CollectSystemMetadata();
  EXPECT_EQ(m.BootDiskID, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(m.BootID, "6b5c4d3e-aaaa-bbbb-cccc-ddddeeeeffff");
  EXPECT_EQ(m.BootTime, "1970-01-02T00:00:00Z");
  EXPECT_EQ(m.SystemID, "ec2a-uuid");
  EXPECT_EQ(m.SystemSerial, "");
  EXPECT_EQ(m.Tags, (std::map<std::string, std::string>{{"team", "core"}}));
  // No product_serial file was written. The field stays empty and the failed read is reported at
  // debug level only, so the warning list stays empty.
  EXPECT_THAT(log->Debugs(), Contains(::testing::StartsWith("failed to read product_serial from DMI: ")));
  EXPECT_THAT(log->Warnings(), IsEmpty());
}

TEST(Collector, MissingBtimeLogsTheParseError) {
  TempDir root;
  // The stat file exists but has no btime line, so this reaches the parse error and not a failed
  // read.
  WriteFile(root / "proc/stat", "cpu 0\n");
  artifactstest::HostTreeFS fs(root.path());
  HostSources src;
  src.ProcRoot = root / "proc";
  src.ListInterfaces = [] { return Result<std::vector<platformInterface>>(Error::New("netlink refused")); };
  ScopedLogCapture log;
  // Both failures must show up in one run: the lost boot time does not stop the interface step,
  // nor the other way round.
  auto m = LinuxHostMetadataCollector(fs, {}, src).CollectSystemMetadata();
  EXPECT_EQ(m.BootTime, "");
  EXPECT_THAT(log->Debugs(), Contains("failed to parse uptime: btime not found in /proc/stat content"));
  EXPECT_THAT(log->Debugs(), Contains("failed to get network interfaces: netlink refused"));
}

TEST(Tags, Limits) {
  ScopedLogCapture log;
  // "Team" and "TEAM" fold to the same key and the later value "b" wins. The prefix itself is
  // case-sensitive, so kestrix_tag_x is skipped without a warning. Lengths are tested on both
  // sides of the value limit: 256 characters are kept and 257 refused. An empty value is accepted,
  // an empty key is not.
  std::vector<EnvVars> env{{"KESTRIX_TAG_Team", "a"},
                           {"KESTRIX_TAG_TEAM", "b"},
                           {"kestrix_tag_x", "1"},
                           {"KESTRIX_TAG_a.b", "x"},
                           {"KESTRIX_TAG_", "empty"},
                           {"KESTRIX_TAG_" + std::string(129, 'k'), "v"},
                           {"KESTRIX_TAG_big", std::string(257, 'v')},
                           {"KESTRIX_TAG_edge", std::string(256, 'v')},
                           {"KESTRIX_TAG_blank", ""}};
  auto tags = CollectKestRixTags(env);
  EXPECT_EQ(tags, (std::map<std::string, std::string>{{"team", "b"}, {"edge", std::string(256, 'v')}, {"blank", ""}}));
  // ElementsAre also fixes the order, so warnings must follow the order of the environment. An
  // empty key is reported as having invalid characters, while an overlong key has a message of its
  // own.
  EXPECT_THAT(log->Warnings(),
              ElementsAre("tag key 'a.b' contains invalid characters, ignoring",
                          "tag key '' contains invalid characters, ignoring",
                          "tag key '" + std::string(129, 'k') + "' exceeds maximum length of 128 characters, ignoring",
                          "tag value for key 'big' exceeds maximum length of 256 characters, ignoring"));
}

TEST(Tags, FiftyAcceptedThenStop) {
  // 50 fills the limit exactly, 51 goes one over and 60 goes ten over. The last two expect the
  // same single warning, so collection must stop at the first tag too many instead of warning for
  // each.
  for (int n : {50, 51, 60}) {
    ScopedLogCapture log;
    std::vector<EnvVars> env;
    for (int i = 0; i < n; ++i) env.push_back({"KESTRIX_TAG_k" + std::to_string(i), "v"});
    auto tags = CollectKestRixTags(env);
    EXPECT_EQ(tags.size(), 50u);
    // The keys run from k0, so k49 is the fiftieth. Finding it shows that the first fifty in input
    // order are the ones kept.
    EXPECT_EQ(tags.count("k49"), 1u);
    if (n == 50) {
      EXPECT_THAT(log->Warnings(), IsEmpty());
    } else {
      EXPECT_THAT(log->Warnings(), ElementsAre("maximum number of KESTRIX tags (50) reached, ignoring remaining tags"));
    }
  }
  // Repeats of one key count as accepted tags.
  ScopedLogCapture log;
  std::vector<EnvVars> env(51, EnvVars{"KESTRIX_TAG_same", "v"});
  // The map ends with one entry, yet the 51st repeat still triggers the limit warning. The count
  // is therefore of accepted variables and not of the map's size.
  EXPECT_EQ(CollectKestRixTags(env).size(), 1u);
  EXPECT_EQ(log->Warnings().size(), 1u);
}

TEST(Tags, KeyRule) {
  EXPECT_TRUE(ValidateTagKey("team_a-1"));
  EXPECT_TRUE(ValidateTagKey(std::string(128, 'a')));
  EXPECT_FALSE(ValidateTagKey(std::string(129, 'a')));
  EXPECT_FALSE(ValidateTagKey(""));
  // Upper case is refused here although the collector accepts KESTRIX_TAG_Team, so a key has to be
  // lower-cased before it is validated.
  EXPECT_FALSE(ValidateTagKey("Team"));
  EXPECT_FALSE(ValidateTagKey("a b"));
}

std::string IP4(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return std::string(reinterpret_cast<const char*>(&a), 4);
}
std::string IP6(const char* text) {
  in6_addr a{};
  inet_pton(AF_INET6, text, &a);
  return std::string(reinterpret_cast<const char*>(&a), 16);
}

std::string HW(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Interfaces, AddressRules) {
  ScopedLogCapture log;
  // lo is the one entry with its second field true, and it is left out despite having addresses
  // and six hardware bytes. tun0 has no hardware address but is kept for its usable address, and
  // that IPv4-mapped address must be listed under IPv4 as 10.8.0.1.
  std::vector<platformInterface> listed{
      {"lo", true, std::string(6, '\0'), {{IP4("127.0.0.1")}, {IP6("::1")}}, std::nullopt},
      {"eth0", false, HW({0x02, 0x42, 0xac, 0x11, 0x00, 0x02}), {{IP4("172.17.0.2")}, {IP6("fe80::42:acff:fe11:2")}}, std::nullopt},
      // Down, no address: kept for its hardware address.
      {"eth1", false, HW({0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}), {}, std::nullopt},
      // Only a loopback address and no hardware address: dropped.
      {"dummy0", false, "", {{IP4("127.0.0.2")}, {""}}, std::nullopt},
      {"tun0", false, "", {{IP6("::ffff:10.8.0.1")}}, std::nullopt},
      {"eth2", false, HW({1, 2, 3, 4, 5, 6}), {}, Error::New("permission denied")},
  };
  EXPECT_THAT(networkInterfacesFrom(listed),
              ElementsAre(NetworkInterface{"eth0", {"172.17.0.2"}, {"fe80::42:acff:fe11:2"}, "02:42:ac:11:00:02"},
                          NetworkInterface{"eth1", {}, {}, "0a:0b:0c:0d:0e:0f"},
                          NetworkInterface{"tun0", {"10.8.0.1"}, {}, ""}));
  // eth2 has a hardware address, but its address lookup failed, so it is logged and dropped. This
  // differs from eth1, which simply has no addresses and is kept.
  EXPECT_THAT(log->Debugs(), ElementsAre("failed to get addresses for eth2: permission denied"));
}

TEST(Interfaces, HostListing) {
  // The real listing: whatever it holds, loopback never shows.
  auto listed = listHostInterfaces();
  ASSERT_THAT(listed, testutil::IsOk());
  for (const auto& i : networkInterfacesFrom(*listed)) {
    EXPECT_NE(i.Name, "lo");
    EXPECT_THAT(i.IPv4, ::testing::Not(Contains("127.0.0.1")));
  }
}

constexpr const char* kTCP =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0 100 0 0 10 0\n"
    "   1: 0100007F:1FBB 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 5151 1 0 100 0 0 10 0\n"
    "   2: 0100007F:1FBB 0100007F:D1E2 01 00000000:00000000 00:00000000 00000000  1000        0 6161 1 0 20 4 30 10 -1\n";
// An IPv6 address is four 32-bit words, each with its bytes reversed, so the final 01000000 makes
// ::1. The second row is the IPv4-mapped form of 127.0.0.1. Ports 0050 and 0051 are 80 and 81.
constexpr const char* kTCP6 =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when "
    "retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000001000000:0050 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 7373 1 0 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:0051 00000000000000000000000000000000:0000 0A 00000000:00000000 "
    "00:00000000 00000000     0        0 0 1 0 100 0 0 10 0\n";
constexpr const char* kUDP =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  100: 00000000:0044 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        0 8080 2 0 0\n";

TEST(OpenPorts, OnlyListeningStreamSockets) {
  std::vector<inetSocket> all;
  // Rows are appended table by table, so indexes 0 to 2 are tcp, 3 and 4 are tcp6, and 5 is the
  // udp row. The checks below rely on that order.
  for (auto [text, fam, type] : {std::tuple{kTCP, AF_INET, SOCK_STREAM}, std::tuple{kTCP6, AF_INET6, SOCK_STREAM},
                                 std::tuple{kUDP, AF_INET, SOCK_DGRAM}}) {
    auto rows = parseProcNetTable(text, fam, type);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all[5].Status, "NONE");
  EXPECT_EQ(all[2].Status, "ESTABLISHED");
  all[0].PID = 812;
  all[1].PID = 99;
  auto ports = listeningPorts(all, [](std::int32_t pid) { return pid == 812 ? "sshd" : ""; });
  EXPECT_THAT(ports, ElementsAre(openPort{22, "tcp", "0.0.0.0", 812, "sshd"}, openPort{8123, "tcp", "127.0.0.1", 99, ""},
                                 openPort{80, "tcp6", "::1", 0, ""}, openPort{81, "tcp6", "127.0.0.1", 0, ""}));
}

TEST(OpenPorts, OwnersFromFileDescriptors) {
  TempDir root;
  WriteFile(root / "net/tcp", kTCP);
  WriteFile(root / "net/udp", kUDP);
  WriteFile(root / "812/stat", "812 (sshd) S 1 812 812 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 500 1 1\n");
  std::filesystem::create_directories(root / "812/fd");
  // The link points at nothing that exists. Only its text counts: the inode 4242 in it matches the
  // port 22 row and makes process 812 its owner.
  std::filesystem::create_symlink("socket:[4242]", root / "812/fd/3");
  std::filesystem::create_symlink("/dev/null", root / "812/fd/0");
  WriteFile(root / "900/stat", "900 (other) S 1 900 900 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 500 1 1\n");
  std::filesystem::create_directories(root / "900/fd");
  // Inode 6161 belongs to the established row, so process 900 must not appear. No descriptor names
  // 5151, which is why port 8123 is still reported, but with PID 0 and no command.
  std::filesystem::create_symlink("socket:[6161]", root / "900/fd/7");
  HostSources src;
  src.ProcRoot = root.path();
  EXPECT_THAT(CollectOpenPorts(src), ElementsAre(openPort{22, "tcp", "0.0.0.0", 812, "sshd"},
                                                 openPort{8123, "tcp", "127.0.0.1", 0, ""}));
}

TEST(OpenPorts, UnreadableTablesGiveNothing) {
  TempDir root;
  ScopedLogCapture log;
  HostSources src;
  src.ProcRoot = root / "missing";
  EXPECT_THAT(CollectOpenPorts(src), IsEmpty());
  // One message covers the whole failure, not one per table. The fatal check also protects the
  // index below from an empty list.
  ASSERT_EQ(log->Debugs().size(), 1u);
  EXPECT_THAT(log->Debugs()[0], ::testing::StartsWith("failed to get network connections: "));
}

TEST(OpenPorts, FindsOwnListenerOnTheHost) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still zero, so the kernel picks a free one and the test cannot
  // clash with another service. getsockname below reads back the chosen port.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint32_t port = ntohs(a.sin_port);
  // The socket has to stay open until the ports are collected, since closing it first would remove
  // its row from the table.
  auto ports = CollectOpenPorts();
  close(fd);
  std::string comm = testutil::Slurp("/proc/self/comm");
  // The kernel ends comm with a newline, which is removed here so that the text can equal the
  // reported command.
  comm.erase(comm.find_last_not_of('\n') + 1);
  EXPECT_THAT(ports, Contains(openPort{port, "tcp", "127.0.0.1", static_cast<std::int32_t>(getpid()), comm}));
}

platformProcess Proc(std::int32_t pid, std::int32_t ppid, std::optional<std::string> exe,
                     std::optional<std::vector<std::string>> args) {
  return platformProcess{pid, ppid, "p" + std::to_string(pid), std::int64_t{1714548600000}, std::move(exe),
                         std::move(args)};
}

TEST(Processes, PathRules) {
  // A non-empty exe value wins, and an empty one counts as missing. Otherwise the first argument
  // is used, cleaned up when absolute: "/usr//sbin/./sshd" becomes "/usr/sbin/sshd". A relative
  // "sshd" gives no path but still reports CommandLine, so the source tells what was consulted and
  // not that a path was found. An empty argument list or an empty first argument gives None.
  struct Case {
    platformProcess p;
    std::string path;
    pathSource source;
  } cases[] = {
      {Proc(10, 1, "/usr/sbin/sshd", std::nullopt), "/usr/sbin/sshd", pathSource::ExeLink},
      {Proc(11, 1, std::nullopt, std::vector<std::string>{"/usr//sbin/./sshd", "-D"}), "/usr/sbin/sshd",
       pathSource::CommandLine},
      {Proc(12, 1, "", std::vector<std::string>{"sshd"}), "", pathSource::CommandLine},
      {Proc(13, 2, std::nullopt, std::vector<std::string>{}), "", pathSource::None},
      {Proc(14, 2, std::nullopt, std::nullopt), "", pathSource::None},
      {Proc(15, 1, std::nullopt, std::vector<std::string>{""}), "", pathSource::None},
  };
  for (const auto& c : cases) {
    auto [path, source] = processBinaryPath(c.p);
    EXPECT_EQ(path, c.path) << c.p.PID;
    EXPECT_EQ(source, c.source) << c.p.PID;
  }
}

TEST(Processes, TopLevelOnlyAndTheUnreadableWarning) {
  {
    ScopedLogCapture log;
    // Kept are PID 1 with parent 0, PID 500 with parent 1, and PID 7, which is its own parent. PID
    // 501 is dropped as a child of 500. PID 2 is dropped because it has neither an exe nor
    // arguments, and it causes no warning.
    auto got = processesFrom({Proc(1, 0, "/sbin/init", std::nullopt), Proc(500, 1, "/usr/sbin/sshd", std::nullopt),
                              Proc(501, 500, "/usr/sbin/sshd", std::nullopt), Proc(7, 7, "/bin/self", std::nullopt),
                              Proc(2, 0, std::nullopt, std::nullopt)});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].PID, 1);
    EXPECT_EQ(got[1].PID, 500);
    EXPECT_EQ(got[2].PID, 7);
    EXPECT_EQ(got[1].StartTime, TimePoint(std::chrono::milliseconds(1714548600000)));
    EXPECT_THAT(log->Warnings(), IsEmpty());
  }
  // Two of three considered processes had to fall back to the command line.
  ScopedLogCapture log;
  // PID 22 yields no path and is not returned, yet it still counts as a fallback. That is how two
  // results go with a warning about 2 of 3.
  auto got = processesFrom({Proc(20, 1, "/bin/a", std::nullopt),
                            Proc(21, 1, std::nullopt, std::vector<std::string>{"/usr//sbin/./sshd"}),
                            Proc(22, 1, std::nullopt, std::vector<std::string>{"sshd"})});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Path, "/usr/sbin/sshd");
  EXPECT_THAT(log->Warnings(),
              ElementsAre("could not read the binary path of 2 of 3 running processes; affected SBOM components will "
                          "not include running-process properties (host:process_id:*). Re-run the scan with "
                          "root/Administrator privileges for complete results."));
  // The first argument is the number considered, the second the number that fell back. One of two
  // is not enough for a warning, two of three is.
  EXPECT_FALSE(shouldWarnUnreadableBinaryPaths(2, 1));
  EXPECT_TRUE(shouldWarnUnreadableBinaryPaths(3, 2));
  EXPECT_FALSE(shouldWarnUnreadableBinaryPaths(0, 0));
}

TEST(Processes, ListingOfAProcTree) {
  TempDir root;
  WriteFile(root / "stat", "cpu 0\nbtime 1000\n");
  // The start time in a stat file is in clock ticks since boot, and the tick rate depends on the
  // system. At 100 ticks a second the value written is 250, or 2.5 seconds; added to btime 1000 it
  // gives the 1002500 milliseconds expected below.
  const long ticks = sysconf(_SC_CLK_TCK);
  // Started 2.5 seconds after boot.
  WriteFile(root / "1/stat", "1 (init) S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(ticks * 5 / 2) + " 1 1\n");
  std::filesystem::create_symlink("/sbin/init", root / "1/exe");
  // The length is given because arguments are separated by zero bytes; without it the string would
  // end after "/sbin/init".
  WriteFile(root / "1/cmdline", std::string("/sbin/init\0splash\0", 18));
  // The name holds spaces and parentheses of its own, so it has to run to the last closing
  // parenthesis. Stopping at the first one would cut the name and shift the fields after it. This
  // process has no exe link and must get its path from cmdline.
  WriteFile(root / "40/stat", "40 (my (odd) name) S 1 40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 1\n");
  WriteFile(root / "40/cmdline", std::string("/opt//app/./bin/run\0", 20));
  WriteFile(root / "41/stat", "41 (child) S 40 40 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 1\n");
  std::filesystem::create_symlink("/opt/app/bin/child", root / "41/exe");
  WriteFile(root / "2/stat", "2 (kthreadd) S 0 0 0 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 1\n");
  WriteFile(root / "2/cmdline", "");
  // "self" is not a process number, so its unparsable stat must not disturb the listing.
  WriteFile(root / "self/stat", "not a process");
  HostSources src;
  src.ProcRoot = root.path();
  ScopedLogCapture log;
  auto got = CollectProcesses(src);
  ASSERT_EQ(got.size(), 2u);
  // The executable is the file the exe link leads to (here whatever the
  // host has at /sbin/init).
  std::optional<FileIdentity> init;
  // If the host has no /sbin/init, init stays empty and the expected record then has no executable
  // either.
  if (struct stat st{}; ::stat("/sbin/init", &st) == 0) {
    init = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  // The path is the text of the exe link, unresolved, while the identity is that of the file
  // finally reached. The two can differ when /sbin/init is itself a link.
  EXPECT_EQ(got[0], (ProcessInfo{1, 0, "init", "/sbin/init", TimePoint(std::chrono::milliseconds(1002500)), init}));
  EXPECT_EQ(got[1].Name, "my (odd) name");
  EXPECT_EQ(got[1].Path, "/opt/app/bin/run");
  EXPECT_EQ(got[1].PPID, 1);
  // A path from the command line alone names no executable.
  EXPECT_FALSE(got[1].Executable.has_value());
  // One of three considered processes (the kernel thread is not) fell back: no warning.
  EXPECT_THAT(log->Warnings(), IsEmpty());
}

TEST(Processes, TheExecutableIsTheFileTheExeLinkLeadsTo) {
  TempDir root;
  WriteFile(root / "stat", "cpu 0\nbtime 1000\n");
  // The target sits inside the temporary tree, so the expected device and inode do not depend on
  // what the host has installed.
  WriteFile(root / "bin/tool", "x");
  WriteFile(root / "7/stat", "7 (tool) S 1 7 7 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 0 1 1\n");
  std::filesystem::create_symlink(root / "bin/tool", root / "7/exe");
  HostSources src;
  src.ProcRoot = root.path();
  auto got = CollectProcesses(src);
  ASSERT_EQ(got.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat((root / "bin/tool").c_str(), &st), 0);
  EXPECT_EQ(got[0].Path, root / "bin/tool");
  EXPECT_EQ(got[0].Executable,
            (FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}));
}

TEST(Processes, UnlistableTreeWarns) {
  ScopedLogCapture log;
  HostSources src;
  src.ProcRoot = "/nonexistent-proc";
  EXPECT_THAT(CollectProcesses(src), IsEmpty());
  // A process tree that cannot be listed is a warning, whereas unreadable port tables are only a
  // debug message.
  ASSERT_EQ(log->Warnings().size(), 1u);
  EXPECT_THAT(log->Warnings()[0],
              ::testing::StartsWith("unable to enumerate running processes; SBOM components will not include "
                                    "running-process properties (host:process_id:*). Error: "));
}

TEST(Processes, HostListingHoldsOnlyTopLevel) {
  // What this host shows depends on its privileges; what it shows is top level.
  auto got = CollectProcesses();
  for (const auto& p : got) EXPECT_TRUE(isParentProcess(p)) << p.PID;
}

}  // namespace
}  // namespace kestrix::artifacts::localhost::metadata
