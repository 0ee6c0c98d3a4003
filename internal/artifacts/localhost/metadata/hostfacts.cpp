/*
 * Gathers facts about the running Linux host and drops or leaves empty what it cannot read.
 * CollectSystemMetadata fills one record: identifiers and boot facts come from fixed paths read
 * through the FS it was given, while socket tables are read directly from the tree at ProcRoot.
 * Open ports are built in stages: the /proc/net tables become rows, the inodes of the listening
 * rows are matched against the fd links of processes to find owners, and the rows then become
 * records with a command name. CollectProcesses is a separate entry point that reads each PID into
 * a raw record and leaves path choice and filtering to processesFrom.
 */
#include "internal/artifacts/localhost/metadata/hostfacts.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>

#include <re2/re2.h>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/strutils/ascii.h"
#include "internal/strutils/filepath.h"
#include "internal/strutils/strutils.h"

namespace kestrix::artifacts::localhost::metadata {

namespace {

// The longest line, in bytes, that parseBootTime accepts before it gives up its scan.
constexpr std::size_t kMaxStatLine = 65536;

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Go's integer parse texts, so a bad btime reads as the same message.
Result<std::int64_t> parseInt64(const std::string& s) {
  std::string_view v = s;
  // std::from_chars takes a leading minus but no leading plus, so the plus is removed by hand. The
  // messages below still quote the untouched input s.
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  std::int64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec == std::errc::result_out_of_range) return Errorf("strconv.ParseInt: parsing %q: value out of range", s);
  // The pointer check refuses trailing text such as "12x". The last condition refuses "+-5", which
  // would otherwise parse as -5 once the plus is gone.
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size() || (v.size() < s.size() && v[0] == '-')) {
    return Errorf("strconv.ParseInt: parsing %q: invalid syntax", s);
  }
  return out;
}

// The whole content of a file of the proc tree, read directly: the proc
// tree is a platform listing, not a target file.
Result<std::string> readProc(const std::string& path) {
  // The "e" in the mode sets close-on-exec, so a child process started meanwhile does not inherit
  // the descriptor.
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return Error::New(Sprintf("open %s: %s", path, std::strerror(errno)));
  std::string out;
  char buf[8192];
  // Reads in chunks until end of file instead of asking for the size first, because proc files
  // commonly report a size of zero.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool failed = std::ferror(f) != 0;
  // errno is saved before fclose, which may overwrite it.
  int err = errno;
  std::fclose(f);
  if (failed) return Error::New(Sprintf("read %s: %s", path, std::strerror(err)));
  return out;
}

Result<std::string> readLink(const std::string& path) {
  // readlink writes no terminating NUL, so the returned count sets the final length. A target
  // longer than 4096 bytes is cut to that length.
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n < 0) return Error::New(Sprintf("readlink %s: %s", path, std::strerror(errno)));
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// Numeric entries of a directory, ascending.
Result<std::vector<std::int32_t>> listPIDs(const std::string& root) {
  DIR* d = ::opendir(root.c_str());
  if (d == nullptr) return Error::New(Sprintf("open %s: %s", root, std::strerror(errno)));
  std::vector<std::int32_t> pids;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // At most nine digits are accepted, so the largest value is 999999999, which fits an int32 and
    // keeps std::stol from throwing. Other entries of the proc tree, such as "net" or "self", fail
    // the digit test.
    if (!allDigits(name) || name.size() > 9) continue;
    pids.push_back(static_cast<std::int32_t>(std::stol(std::string(name))));
  }
  ::closedir(d);
  std::sort(pids.begin(), pids.end());
  return pids;
}

std::string pidDir(const std::string& root, std::int32_t pid) { return root + "/" + std::to_string(pid); }

// The fields of /proc/PID/stat: the name between the parentheses (which
// may hold parentheses itself) and the fields after it.
struct procStat {
  std::string name;
  std::vector<std::string> rest;  // rest[0] is the state (field 3)
};
// Splits at the first "(" and the last ")". For "42 (a) b) S 1 ..." the name is "a) b", rest[0] is
// "S" and rest[1] is "1", so field n of the line sits at rest[n - 3]. Splitting the whole line on
// spaces would shift the fields whenever a name holds a space.
std::optional<procStat> readProcStat(const std::string& root, std::int32_t pid) {
  auto raw = readProc(pidDir(root, pid) + "/stat");
  if (!raw.ok()) return std::nullopt;
  auto open = raw->find('(');
  auto close = raw->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  procStat st;
  st.name = raw->substr(open + 1, close - open - 1);
  for (auto& f : strutils::Split(strutils::Trim(std::string_view(*raw).substr(close + 1)), " ")) {
    if (!f.empty()) st.rest.push_back(f);
  }
  return st;
}

std::string formatIP(const unsigned char* b, size_t len) {
  static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN] = {0};
  // An IPv4-mapped IPv6 address (::ffff:a.b.c.d) is reduced to its last four bytes and printed in
  // dotted form, so a socket from the tcp6 table can carry an IPv4 text.
  if (len == 16 && std::memcmp(b, v4mapped, 12) == 0) {
    b += 12;
    len = 4;
  }
  if (len == 4) return inet_ntop(AF_INET, b, text, sizeof text) ? text : "";
  if (len == 16) return inet_ntop(AF_INET6, b, text, sizeof text) ? text : "";
  return "";
}

bool isLoopbackIP(const std::string& ip) {
  const auto* b = reinterpret_cast<const unsigned char*>(ip.data());
  static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (ip.size() == 4) return b[0] == 127;
  if (ip.size() == 16) {
    if (std::memcmp(b, v4mapped, 12) == 0) return b[12] == 127;
    static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(b, one, 16) == 0;
  }
  return false;
}

bool isIPv4(const std::string& ip) {
  static const unsigned char v4mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return ip.size() == 4 || (ip.size() == 16 && std::memcmp(ip.data(), v4mapped, 12) == 0);
}

std::string hardwareText(const std::string& raw) {
  // An all-zero address counts as no hardware address. all_of is true for an empty range, so an
  // interface without one also ends here.
  if (std::all_of(raw.begin(), raw.end(), [](char c) { return c == 0; })) return "";
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) out += ':';
    // The cast through unsigned char prevents sign extension: where char is signed, the byte 0xac
    // would otherwise print as ffffffac.
    out += Sprintf("%02x", static_cast<unsigned>(static_cast<unsigned char>(raw[i])));
  }
  return out;
}

const char* tcpState(unsigned st) {
  switch (st) {
    case 0x01: return "ESTABLISHED";
    case 0x02: return "SYN_SENT";
    case 0x03: return "SYN_RECV";
    case 0x04: return "FIN_WAIT1";
    case 0x05: return "FIN_WAIT2";
    case 0x06: return "TIME_WAIT";
    case 0x07: return "CLOSE";
    case 0x08: return "CLOSE_WAIT";
    case 0x09: return "LAST_ACK";
    case 0x0A: return "LISTEN";
    case 0x0B: return "CLOSING";
    default: return "UNKNOWN";
  }
}

// The hex address of a proc table: 32-bit words in host byte order.
std::optional<std::string> parseHexIP(std::string_view hex) {
  // Eight digits make an IPv4 address and 32 an IPv6 one; each group of eight digits is one word.
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t w = 0; w < hex.size() / 8; ++w) {
    std::uint32_t word = 0;
    auto [p, ec] = std::from_chars(hex.data() + w * 8, hex.data() + w * 8 + 8, word, 16);
    if (ec != std::errc() || p != hex.data() + w * 8 + 8) return std::nullopt;
    // Copying the word in native order undoes the way the kernel printed it. On a little-endian
    // host "0100007F" parses to 0x0100007F and is stored as 7F 00 00 01, which is 127.0.0.1.
    // Swapping bytes here would reverse each word.
    std::memcpy(out.data() + w * 4, &word, 4);
  }
  return out;
}

// Socket inode -> the first process (by PID) holding it, for the inodes asked.
std::unordered_map<std::uint64_t, std::int32_t> socketOwners(const std::string& root,
                                                             const std::set<std::uint64_t>& wanted) {
  std::unordered_map<std::uint64_t, std::int32_t> owners;
  // With nothing to look up, the costly walk over every process's descriptors is skipped.
  if (wanted.empty()) return owners;
  auto pids = listPIDs(root);
  if (!pids.ok()) return owners;
  for (std::int32_t pid : *pids) {
    std::string fdDir = pidDir(root, pid) + "/fd";
    DIR* d = ::opendir(fdDir.c_str());
    // A process may have exited since the listing, or its fd directory may be closed to this user;
    // its sockets then stay without an owner from this process.
    if (d == nullptr) continue;
    while (dirent* e = ::readdir(d)) {
      if (!allDigits(e->d_name)) continue;
      auto target = readLink(fdDir + "/" + e->d_name);
      // Socket links read "socket:[12345]". The prefix test comes before back(), so back() is
      // never called on an empty string. The prefix is 8 characters long, and the parse below
      // starts after it and stops before the closing bracket.
      if (!target.ok() || target->rfind("socket:[", 0) != 0 || target->back() != ']') continue;
      std::uint64_t inode = 0;
      auto [p, ec] = std::from_chars(target->data() + 8, target->data() + target->size() - 1, inode);
      if (ec != std::errc() || !wanted.count(inode)) continue;
      // emplace leaves an existing entry alone. As listPIDs sorts ascending, a socket shared by
      // several processes, for instance after a fork, goes to the lowest PID.
      owners.emplace(inode, pid);
    }
    ::closedir(d);
    // owners holds only wanted inodes, so equal sizes mean that every one has been found and the
    // remaining processes need no scan.
    if (owners.size() == wanted.size()) break;
  }
  return owners;
}

std::optional<std::int64_t> readBootTimeSeconds(const std::string& root) {
  auto stat = readProc(root + "/stat");
  if (!stat.ok()) return std::nullopt;
  for (const auto& line : strutils::SplitWithNewLine(*stat)) {
    if (line.rfind("btime ", 0) != 0) continue;
    auto v = parseInt64(std::string(strutils::Trim(std::string_view(line).substr(6))));
    // A btime value that does not parse is passed over and the scan goes on, whereas parseBootTime
    // returns the parse error at that point.
    if (v.ok()) return *v;
  }
  return std::nullopt;
}

// A host file without surrounding white space; "" (and a Debug line) when unreadable.
std::string readTrimmed(FS& fsys, const std::string& path, const char* failure) {
  auto content = fsys.ReadFile(path);
  if (!content.ok()) {
    logger::Debug(failure, content.error());
    return "";
  }
  return std::string(strutils::Trim(*content));
}

}  // namespace

// ---- tags

bool ValidateTagKey(const std::string& key) {
  // Upper-case letters are refused, so CollectKestRixTags lowers the key before it calls this.
  if (key.empty() || key.size() > kMaxTagKeyLength) return false;
  return std::all_of(key.begin(), key.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
}

// Turns environment variables that start with the prefix into tags: KESTRIX_TAG_Team=core becomes
// "team" -> "core". Entries that break a rule are logged and skipped, without using up any of the
// kMaxTags places.
std::map<std::string, std::string> CollectKestRixTags(const std::vector<EnvVars>& env) {
  std::map<std::string, std::string> tags;
  const std::string prefix = kTagPrefix;
  int accepted = 0;
  for (const auto& v : env) {
    if (v.Key.rfind(prefix, 0) != 0) continue;
    // This runs before the entry is validated, so once 50 have been accepted the next prefixed
    // variable ends the loop, whether or not it is valid itself.
    if (accepted >= kMaxTags) {
      logger::Warnf("maximum number of KESTRIX tags (%d) reached, ignoring remaining tags", kMaxTags);
      break;
    }
    std::string key = strutils::ToLower(std::string_view(v.Key).substr(prefix.size()));
    // Tested ahead of ValidateTagKey, which also checks the length, so that an overlong key is
    // logged as such and not as having invalid characters.
    if (key.size() > kMaxTagKeyLength) {
      logger::Warnf("tag key '%s' exceeds maximum length of %d characters, ignoring", key, kMaxTagKeyLength);
      continue;
    }
    if (v.Value.size() > kMaxTagValueLength) {
      logger::Warnf("tag value for key '%s' exceeds maximum length of %d characters, ignoring", key,
                    kMaxTagValueLength);
      continue;
    }
    if (!ValidateTagKey(key)) {
      logger::Warnf("tag key '%s' contains invalid characters, ignoring", key);
      continue;
    }
    // Keys that differ only in case meet here: the later variable replaces the earlier value, and
    // both count towards the limit.
    tags[key] = v.Value;
    ++accepted;
  }
  return tags;
}

// ---- time

std::string FormatTimestampISO8601(TimePoint t) {
  // floor rounds towards the earlier second, also for times before 1970, where a plain cast would
  // round towards zero.
  std::time_t secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  // tm_gmtoff is in seconds east of UTC. An offset of -12600 gives the sign "-", then 12600 / 3600
  // = 3 and 3600 % 3600 / 60 style minutes of 30, so the text ends in "-03:30". The sign is taken
  // off first so that both parts are positive.
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  return Sprintf("%s%c%02d:%02d", buf, sign, off / 3600, (off % 3600) / 60);
}

// ---- boot facts

std::string parseBootDiskUUID(const std::string& cmdline) {
  // Only the full 8-4-4-4-12 form in lower-case hex matches. A shorter value such as
  // "PARTUUID=1234abcd-02" yields an empty result. The static keeps the pattern from being
  // compiled on every call.
  static const RE2 re("PARTUUID=([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})");
  std::string uuid;
  if (RE2::PartialMatch(cmdline, re, &uuid)) return uuid;
  return "";
}

Result<std::string> parseBootTime(const std::string& procStat) {
  std::string_view rest = procStat;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // Without a final newline the rest becomes empty, so the last line is still handled and the
    // loop then ends.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An overlong line stops the scan instead of being skipped, so a btime line after it is
    // reported as not found.
    if (line.size() > kMaxStatLine) break;
    if (line.rfind("btime ", 0) != 0) continue;
    std::vector<std::string> fields;
    // Splitting on spaces and then tabs and dropping empty pieces lets any run of blanks separate
    // the fields; fields[0] is "btime" and fields[1] the seconds since the epoch.
    for (auto& f : strutils::Split(line, " ")) {
      for (auto& g : strutils::Split(f, "\t")) {
        if (!g.empty()) fields.push_back(g);
      }
    }
    if (fields.size() < 2) return Error::New("invalid btime line format");
    ASSIGN_OR_RETURN(std::int64_t secs, parseInt64(fields[1]));
    return FormatTimestampISO8601(TimePoint(std::chrono::seconds(secs)));
  }
  return Error::New("btime not found in /proc/stat content");
}

// Keeps a reference to fsys, so the FS must outlive the collector; the environment and sources are
// held by value.
LinuxHostMetadataCollector::LinuxHostMetadataCollector(FS& fsys, std::vector<EnvVars> env, HostSources sources)
    : fsys_(fsys), env_(std::move(env)), sources_(std::move(sources)) {}

LinuxHostMetadataCollector NewLinuxHostMetadataCollector(FS& fsys, std::vector<EnvVars> env) {
  return LinuxHostMetadataCollector(fsys, std::move(env));
}

std::string LinuxHostMetadataCollector::CollectBootDiskID() {
  auto content = fsys_.ReadFile("/proc/cmdline");
  if (!content.ok()) {
    logger::Debug("failed to read /proc/cmdline: ", content.error());
    return "";
  }
  return parseBootDiskUUID(*content);
}

std::string LinuxHostMetadataCollector::CollectBootID() {
  return readTrimmed(fsys_, "/proc/sys/kernel/random/boot_id", "failed to read boot_id: ");
}

std::string LinuxHostMetadataCollector::CollectBootTime() {
  auto content = fsys_.ReadFile("/proc/stat");
  if (!content.ok()) {
    logger::Debug("failed to read uptime: ", content.error());
    return "";
  }
  auto t = parseBootTime(*content);
  if (!t.ok()) {
    logger::Debug("failed to parse uptime: ", t.error());
    return "";
  }
  return *t;
}

std::string LinuxHostMetadataCollector::CollectSystemID() {
  return readTrimmed(fsys_, "/sys/class/dmi/id/product_uuid", "failed to read product_uuid from DMI: ");
}

std::string LinuxHostMetadataCollector::CollectSystemSerial() {
  return readTrimmed(fsys_, "/sys/class/dmi/id/product_serial", "failed to read product_serial from DMI: ");
}

SystemMetadata LinuxHostMetadataCollector::CollectSystemMetadata() {
  SystemMetadata m;
  m.BootDiskID = CollectBootDiskID();
  m.BootID = CollectBootID();
  m.BootTime = CollectBootTime();
  // A ListInterfaces function, when set, replaces the getifaddrs listing. ProcRoot affects only
  // the open ports here, since the boot facts are read from fixed /proc paths through fsys_.
  auto listed = sources_.ListInterfaces ? sources_.ListInterfaces() : listHostInterfaces();
  if (listed.ok()) {
    m.NetworkInterfaces = networkInterfacesFrom(*listed);
  } else {
    logger::Debug("failed to get network interfaces: ", listed.error());
  }
  m.OpenPorts = CollectOpenPorts(sources_);
  m.SystemID = CollectSystemID();
  m.SystemSerial = CollectSystemSerial();
  m.Tags = CollectKestRixTags(env_);
  return m;
}

// ---- network interfaces

Result<std::vector<platformInterface>> listHostInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error::New(Sprintf("route ip+net: %s", std::strerror(errno)));
  std::vector<platformInterface> out;
  // getifaddrs returns one entry per address, so an interface name can occur several times. This
  // finds or creates the single record for a name and keeps first-seen order. The reference it
  // returns is valid only until the next push_back into out, so it is fetched anew for each entry.
  auto find = [&](const char* name) -> platformInterface& {
    for (auto& i : out) {
      if (i.Name == name) return i;
    }
    out.push_back(platformInterface{name});
    return out.back();
  };
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    platformInterface& i = find(a->ifa_name);
    if (a->ifa_flags & IFF_LOOPBACK) i.Loopback = true;
    // An entry may have no address at all. The check follows the flag test so that such an
    // interface is still recorded, along with its loopback mark.
    if (a->ifa_addr == nullptr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // The reported length is capped at the size of the sll_addr array, so the copy cannot run
        // past it.
        size_t len = std::min<size_t>(ll->sll_halen, sizeof ll->sll_addr);
        i.HardwareAddr.assign(reinterpret_cast<const char*>(ll->sll_addr), len);
        break;
      }
      case AF_INET: {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        i.Addresses.push_back({std::string(reinterpret_cast<const char*>(&in->sin_addr), 4)});
        break;
      }
      case AF_INET6: {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        i.Addresses.push_back({std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16)});
        break;
      }
      default:
        break;
    }
  }
  ::freeifaddrs(list);
  return out;
}

// Keeps interfaces that are not loopback and have something to show: a hardware address or at
// least one address that is not loopback.
std::vector<NetworkInterface> networkInterfacesFrom(const std::vector<platformInterface>& listed) {
  std::vector<NetworkInterface> out;
  for (const auto& i : listed) {
    if (i.Loopback) continue;
    NetworkInterface rec{i.Name, {}, {}, hardwareText(i.HardwareAddr)};
    if (i.AddressesErr) {
      logger::Debug("failed to get addresses for " + i.Name + ": ", *i.AddressesErr);
      continue;
    }
    for (const auto& a : i.Addresses) {
      if (a.IP.empty() || isLoopbackIP(a.IP)) continue;
      const auto* b = reinterpret_cast<const unsigned char*>(a.IP.data());
      // Mapped addresses are sorted under IPv4 here, in agreement with formatIP, which prints them
      // in dotted form.
      if (isIPv4(a.IP)) {
        rec.IPv4.push_back(formatIP(b, a.IP.size()));
      } else if (a.IP.size() == 16) {
        rec.IPv6.push_back(formatIP(b, a.IP.size()));
      }
    }
    if (!rec.Hardware.empty() || !rec.IPv4.empty() || !rec.IPv6.empty()) out.push_back(std::move(rec));
  }
  return out;
}

// ---- listening sockets

std::vector<inetSocket> parseProcNetTable(const std::string& content, int family, int type) {
  std::vector<inetSocket> out;
  bool header = true;
  for (const auto& line : strutils::SplitWithNewLine(content)) {
    if (header) {
      header = false;
      continue;
    }
    std::vector<std::string> f;
    for (auto& x : strutils::Split(strutils::Trim(line), " ")) {
      if (!x.empty()) f.push_back(x);
    }
    if (f.size() < 10) continue;
    auto colon = f[1].find(':');
    if (colon == std::string::npos) continue;
    auto ip = parseHexIP(std::string_view(f[1]).substr(0, colon));
    std::uint32_t port = 0, st = 0;
    std::uint64_t inode = 0;
    auto pv = std::string_view(f[1]).substr(colon + 1);
    // Address, port and state are hexadecimal, but the inode is decimal. A row in which one of
    // them does not parse is skipped without affecting the others.
    if (!ip || std::from_chars(pv.data(), pv.data() + pv.size(), port, 16).ec != std::errc() ||
        std::from_chars(f[3].data(), f[3].data() + f[3].size(), st, 16).ec != std::errc() ||
        std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec != std::errc()) {
      continue;
    }
    inetSocket s;
    s.Family = family;
    s.Type = type;
    s.LocalIP = formatIP(reinterpret_cast<const unsigned char*>(ip->data()), ip->size());
    s.LocalPort = port;
    // Only stream sockets have a connection state.
    s.Status = type == SOCK_STREAM ? tcpState(st) : "NONE";
    s.Inode = inode;
    out.push_back(std::move(s));
  }
  return out;
}

// The name follows the table's family, not the printed address: a mapped IPv4 address from the
// tcp6 table is still "tcp6".
std::string getProtocol(int family, int type) {
  bool v6 = family == AF_INET6;
  if (type == SOCK_STREAM) return v6 ? "tcp6" : "tcp";
  return v6 ? "udp6" : "udp";
}

std::vector<openPort> listeningPorts(const std::vector<inetSocket>& sockets,
                                     const std::function<std::string(std::int32_t)>& commandForPID) {
  std::vector<openPort> out;
  for (const auto& s : sockets) {
    // Datagram rows carry the status "NONE", so they do not pass this test.
    if (s.Status != "LISTEN") continue;
    openPort p{s.LocalPort, getProtocol(s.Family, s.Type), s.LocalIP, s.PID, ""};
    // PID 0 means that no owner was found, so there is no process to ask for a name and Command
    // stays empty.
    if (p.PID > 0) p.Command = commandForPID(p.PID);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<openPort> CollectOpenPorts(const HostSources& sources) {
  struct table {
    const char* name;
    int family, type;
  };
  static const table tables[] = {{"tcp", AF_INET, SOCK_STREAM},
                                 {"tcp6", AF_INET6, SOCK_STREAM},
                                 {"udp", AF_INET, SOCK_DGRAM},
                                 {"udp6", AF_INET6, SOCK_DGRAM}};
  std::vector<inetSocket> sockets;
  std::optional<Error> firstErr;
  bool any = false;
  for (const auto& t : tables) {
    auto content = readProc(sources.ProcRoot + "/net/" + t.name);
    if (!content.ok()) {
      // A host without IPv6 has no tcp6 table.
      if (!firstErr) firstErr = content.error();
      continue;
    }
    any = true;
    auto rows = parseProcNetTable(*content, t.family, t.type);
    sockets.insert(sockets.end(), rows.begin(), rows.end());
  }
  if (!any) {
    // Reaching this point means that all four reads failed, so firstErr has been set and can be
    // dereferenced.
    logger::Debug("failed to get network connections: ", *firstErr);
    return {};
  }
  std::set<std::uint64_t> wanted;
  for (const auto& s : sockets) {
    // Inode 0 identifies no socket, so it is never looked up; rows that carry it keep PID 0.
    if (s.Status == "LISTEN" && s.Inode != 0) wanted.insert(s.Inode);
  }
  auto owners = socketOwners(sources.ProcRoot, wanted);
  for (auto& s : sockets) {
    if (auto it = owners.find(s.Inode); it != owners.end()) s.PID = it->second;
  }
  // The name comes from the stat file and is read only now, so a process that has exited since the
  // owner search gives an empty command.
  return listeningPorts(sockets, [&](std::int32_t pid) {
    auto st = readProcStat(sources.ProcRoot, pid);
    return st ? st->name : std::string();
  });
}

// ---- processes

std::pair<std::string, pathSource> processBinaryPath(const platformProcess& p) {
  // The exe link wins. Without it the first argument is used, but only if absolute:
  // "/usr/bin/../bin/app" is cleaned, while "./app" returns an empty path marked CommandLine,
  // since its directory is unknown. None means that there was nothing to go by, as with kernel
  // threads, whose command line is empty.
  if (p.ExeLink && !p.ExeLink->empty()) return {*p.ExeLink, pathSource::ExeLink};
  if (!p.Args || p.Args->empty() || p.Args->front().empty()) return {"", pathSource::None};
  const std::string& first = p.Args->front();
  if (first[0] == '/') return {strutils::Clean(first), pathSource::CommandLine};
  return {"", pathSource::CommandLine};
}

bool shouldWarnUnreadableBinaryPaths(int considered, int unreadable) {
  // True when more than half of the considered processes lacked a readable link: 6 of 10 warns, 5
  // of 10 does not. Multiplying instead of dividing avoids rounding for odd counts.
  return considered > 0 && considered < 2 * unreadable;
}

// Selects top-level processes, those started by PID 1 or with no parent, whether or not they have
// children.
bool isParentProcess(const ProcessInfo& p) { return p.PPID == 0 || p.PPID == 1 || p.PPID == p.PID; }

std::vector<ProcessInfo> processesFrom(const std::vector<platformProcess>& listed) {
  std::vector<ProcessInfo> kept;
  int considered = 0, unreadable = 0;
  for (const auto& p : listed) {
    auto [path, source] = processBinaryPath(p);
    // Processes without any path evidence are left out of both counts, so kernel threads do not
    // dilute the share that decides the warning.
    if (source == pathSource::None) continue;
    ++considered;
    // A fallback to the command line counts as unreadable even when it gave a usable path; the
    // warning is about the missing exe link.
    if (source == pathSource::CommandLine) ++unreadable;
    if (path.empty()) continue;
    ProcessInfo info{p.PID, p.PPID, p.Name, path, std::nullopt, p.Exe};
    if (p.CreateTimeMs) info.StartTime = TimePoint(std::chrono::milliseconds(*p.CreateTimeMs));
    kept.push_back(std::move(info));
  }
  if (shouldWarnUnreadableBinaryPaths(considered, unreadable)) {
    logger::Warn("could not read the binary path of " + std::to_string(unreadable) + " of " +
                 std::to_string(considered) +
                 " running processes; affected SBOM components will not include running-process properties "
                 "(host:process_id:*). Re-run the scan with root/Administrator privileges for complete results.");
  }
  std::vector<ProcessInfo> parents;
  // The top-level filter runs after the warning, so the counts cover every listed process with
  // path evidence, not only those returned.
  for (auto& p : kept) {
    if (isParentProcess(p)) parents.push_back(std::move(p));
  }
  return parents;
}

// Each source is read independently, so a process that exits midway or denies access to one file
// leaves a partly filled record rather than an error.
platformProcess readProcess(const std::string& procRoot, std::int32_t pid, long ticks,
                            std::optional<std::int64_t> bootSeconds) {
  platformProcess p;
  p.PID = pid;
  const std::string dir = pidDir(procRoot, pid);
  if (auto st = readProcStat(procRoot, pid)) {
    p.Name = st->name;
    // Field 4 is the parent, field 22 the start in clock ticks after boot.
    if (st->rest.size() > 1) p.PPID = static_cast<std::int32_t>(std::strtol(st->rest[1].c_str(), nullptr, 10));
    // rest[19] is field 22. With 100 ticks per second, a boot at 1700000000 s and a start of 250
    // ticks, the result is 1700000000000 + 2500 = 1700000002500 ms. Multiplying before dividing
    // keeps the fraction of a second, and the ticks test prevents a division by zero.
    if (st->rest.size() > 19 && bootSeconds && ticks > 0) {
      std::int64_t start = std::strtoll(st->rest[19].c_str(), nullptr, 10);
      p.CreateTimeMs = *bootSeconds * 1000 + start * 1000 / ticks;
    }
  }
  if (auto exe = readLink(dir + "/exe"); exe.ok()) p.ExeLink = *exe;
  // The link leads to the executable itself, from any mount namespace.
  if (struct stat st{}; ::stat((dir + "/exe").c_str(), &st) == 0) {
    p.Exe = FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  }
  if (auto cmd = readProc(dir + "/cmdline"); cmd.ok()) {
    std::vector<std::string> args;
    std::string_view rest = *cmd;
    // Arguments end in NUL: "ls\0-l\0" gives "ls" and "-l" with no empty entry at the end, while
    // an empty argument in the middle is kept. An empty file gives a present but empty list, which
    // differs from an unreadable one.
    while (!rest.empty()) {
      auto nul = rest.find('\0');
      args.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest = rest.substr(nul + 1);
    }
    p.Args = std::move(args);
  }
  return p;
}

std::vector<ProcessInfo> CollectProcesses(const HostSources& sources) {
  auto pids = listPIDs(sources.ProcRoot);
  if (!pids.ok()) {
    logger::Warn(
        "unable to enumerate running processes; SBOM components will not include running-process properties "
        "(host:process_id:*). Error: ",
        pids.error());
    return {};
  }
  // The tick rate and boot time are the same for every process, so they are read once. If either
  // is unavailable, the processes are still listed, without a start time.
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const auto btime = readBootTimeSeconds(sources.ProcRoot);
  std::vector<platformProcess> listed;
  listed.reserve(pids->size());
  for (std::int32_t pid : *pids) listed.push_back(readProcess(sources.ProcRoot, pid, ticks, btime));
  return processesFrom(listed);
}

}  // namespace kestrix::artifacts::localhost::metadata
