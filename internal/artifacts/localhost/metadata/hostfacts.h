#pragma once
// Facts about the running machine: boot disk and boot facts, network
// interfaces, listening sockets with their owners, machine identifiers,
// user tags, and the top-level processes. Every fact is best effort: what
// cannot be read is logged and left empty.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/artifacts/artifact.h"
#include "internal/common/result.h"

namespace kestrix::artifacts::localhost::metadata {

using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;

struct NetworkInterface {
  std::string Name;
  std::vector<std::string> IPv4;
  std::vector<std::string> IPv6;
  // Lower-case hex pairs joined by ":"; empty when the interface has none.
  std::string Hardware;
  bool operator==(const NetworkInterface&) const = default;
};

struct openPort {
  std::uint32_t Port = 0;
  // "tcp", "udp", "tcp6" or "udp6".
  std::string Protocol;
  std::string Address;
  // 0 when the owner is not known.
  std::int32_t PID = 0;
  std::string Command;
  bool operator==(const openPort&) const = default;
};

// Which file a path names on the host: its device and inode.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct ProcessInfo {
  std::int32_t PID = 0;
  std::int32_t PPID = 0;
  std::string Name;
  std::string Path;
  // Absent when unreadable.
  std::optional<TimePoint> StartTime;
  // The file the process executes, as the kernel holds it: in another
  // mount namespace Path may name a different host file, or none. Absent
  // when it cannot be read.
  std::optional<FileIdentity> Executable;
  bool operator==(const ProcessInfo&) const = default;
};

struct SystemMetadata {
  std::string BootDiskID;
  std::string BootID;
  std::string BootTime;
  std::vector<NetworkInterface> NetworkInterfaces;
  std::vector<openPort> OpenPorts;
  std::string SystemID;
  std::string SystemSerial;
  std::map<std::string, std::string> Tags;
};

inline constexpr const char* kTagPrefix = "KESTRIX_TAG_";
inline constexpr int kMaxTags = 50;
inline constexpr std::size_t kMaxTagKeyLength = 128;
inline constexpr std::size_t kMaxTagValueLength = 256;

// One interface as the platform lists it.
struct platformAddress {
  // 4 or 16 bytes; empty for an address that is no IP.
  std::string IP;
};
struct platformInterface {
  std::string Name;
  bool Loopback = false;
  std::string HardwareAddr;  // raw bytes
  std::vector<platformAddress> Addresses;
  // Set when the addresses could not be listed.
  std::optional<Error> AddressesErr;
};

// Where the process, socket and interface listings come from. The real
// host by default; tests point them at a tree of their own.
struct HostSources {
  // The proc file system ("/proc").
  std::string ProcRoot = "/proc";
  // The interfaces of the host; empty: getifaddrs.
  std::function<Result<std::vector<platformInterface>>()> ListInterfaces;
};

class LinuxHostMetadataCollector {
 public:
  LinuxHostMetadataCollector(FS& fsys, std::vector<EnvVars> env, HostSources sources = {});
  // The facts in the order of SystemMetadata's fields; never fails.
  SystemMetadata CollectSystemMetadata();

 private:
  std::string CollectBootDiskID();
  std::string CollectBootID();
  std::string CollectBootTime();
  std::string CollectSystemID();
  std::string CollectSystemSerial();

  FS& fsys_;
  std::vector<EnvVars> env_;
  HostSources sources_;
};

LinuxHostMetadataCollector NewLinuxHostMetadataCollector(FS& fsys, std::vector<EnvVars> env);

// The listening sockets; empty on failure.
std::vector<openPort> CollectOpenPorts(const HostSources& sources = {});
// The top-level processes with a known executable path; empty on failure.
std::vector<ProcessInfo> CollectProcesses(const HostSources& sources = {});
std::map<std::string, std::string> CollectKestRixTags(const std::vector<EnvVars>& env);
// 1 to 128 bytes of [a-z0-9_-].
bool ValidateTagKey(const std::string& key);
// RFC 3339, whole seconds, the local zone's numeric offset ("Z" for UTC).
std::string FormatTimestampISO8601(TimePoint t);

// The parsers and rules behind the collectors.
std::string parseBootDiskUUID(const std::string& cmdline);
Result<std::string> parseBootTime(const std::string& procStat);
std::vector<NetworkInterface> networkInterfacesFrom(const std::vector<platformInterface>& listed);
Result<std::vector<platformInterface>> listHostInterfaces();

// One Internet socket of the proc tables.
struct inetSocket {
  int Family = 0;  // 2 or 10
  int Type = 0;    // 1 stream, 2 datagram
  std::string LocalIP;
  std::uint32_t LocalPort = 0;
  // "LISTEN" and the other stream states; "NONE" for datagram sockets.
  std::string Status;
  std::uint64_t Inode = 0;
  std::int32_t PID = 0;
};
// The rows of one /proc/net table (tcp, tcp6, udp, udp6).
std::vector<inetSocket> parseProcNetTable(const std::string& content, int family, int type);
std::vector<openPort> listeningPorts(const std::vector<inetSocket>& sockets,
                                     const std::function<std::string(std::int32_t)>& commandForPID);
std::string getProtocol(int family, int type);

// A process as the listing gives it, before the path rules.
struct platformProcess {
  std::int32_t PID = 0;
  std::int32_t PPID = 0;
  std::string Name;
  std::optional<std::int64_t> CreateTimeMs;
  std::optional<std::string> ExeLink;           // absent when unreadable
  std::optional<std::vector<std::string>> Args;  // absent when unreadable
  std::optional<FileIdentity> Exe;              // what the exe link leads to; absent when unreadable
};
// One process of the proc tree at procRoot; what cannot be read is absent.
platformProcess readProcess(const std::string& procRoot, std::int32_t pid, long ticks,
                            std::optional<std::int64_t> bootSeconds);
enum class pathSource { None, ExeLink, CommandLine };
std::pair<std::string, pathSource> processBinaryPath(const platformProcess& p);
// The path rules, the unreadable-path warning and the top-level filter.
std::vector<ProcessInfo> processesFrom(const std::vector<platformProcess>& listed);
bool shouldWarnUnreadableBinaryPaths(int considered, int unreadable);
bool isParentProcess(const ProcessInfo& p);

}  // namespace kestrix::artifacts::localhost::metadata
