/*
 * Fills a systemInfo record from a target's files or registry, with one builder per kind of
 * system. Each constructor sets the platform; build() then adds name, version and codename from
 * what it can read and logs failures instead of returning them, so a caller may get a partly
 * filled record. Kernel facts come from an injected filler, either the real uname call or one that
 * writes "unknown". For the local host, the running system's name picks a builder from a table.
 * The file-based builders hold a plain pointer to the view, which must outlive them.
 */
#include "internal/systeminfo/builders.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <pugixml.hpp>
#include <re2/re2.h>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/systeminfo/shellvar.h"
#include "internal/systeminfo/textutil.h"

namespace kestrix::systeminfo {
namespace {

const char* const kUnknown = "unknown";

// Takes exactly size bytes, so the field needs no terminator, and strips NULs from both ends only.
// A field of nothing but NULs gives an empty string.
std::string trimNUL(const char* field, std::size_t size) {
  std::string s(field, size);
  std::size_t b = s.find_first_not_of('\0');
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of('\0');
  return s.substr(b, e - b + 1);
}

systemInfo withPlatform(const char* platform) {
  systemInfo info;
  info.platform = platform;
  return info;
}

// Leaves the field alone when the key is absent. The builders rely on this to list a fallback key
// first and the preferred one after it: the last one present wins.
void setIfPresent(const shellVars& vars, const char* key, std::string& field) {
  if (auto it = vars.find(key); it != vars.end()) field = it->second;
}

}  // namespace

void setSystemInfoFromUname(systemInfo& info) {
  struct utsname u {};
  if (uname(&u) != 0) {
    logger::Warnf("unable to get Linux kernel, arch, and hostname information due to %s",
                  Error::New(std::strerror(errno)));
    return;
  }
  info.kernel = trimNUL(u.sysname, sizeof(u.sysname));
  info.kernelVersion = trimNUL(u.release, sizeof(u.release));
  info.arch = trimNUL(u.machine, sizeof(u.machine));
}

// An image or volume has no running kernel, and calling uname for it would report the scanning
// machine.
void nopSetSystemInfoFromUnameFunc(systemInfo& info) {
  info.kernel = kUnknown;
  info.kernelVersion = kUnknown;
  info.arch = kUnknown;
}

const std::vector<std::string>& hostReleaseFiles() {
  static const std::vector<std::string> files{"/etc/halvane-release", "/etc/os-release", "/usr/lib/os-release"};
  return files;
}

// The /root entries come last, so the builder reaches them only when none of the first three
// exists.
const std::vector<std::string>& volumeReleaseFiles() {
  static const std::vector<std::string> files{"/etc/halvane-release",      "/etc/os-release",
                                              "/usr/lib/os-release",       "/root/etc/halvane-release",
                                              "/root/etc/os-release",      "/root/usr/lib/os-release"};
  return files;
}

// ---- Linux ----

linuxSystemInfoBuilder::linuxSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler,
                                               std::vector<std::string> osReleaseFiles)
    : info_(withPlatform("linux")), fsys_(&fsys), filler_(std::move(filler)), osReleaseFiles_(std::move(osReleaseFiles)) {}

// Uses the first release file that exists and does not merge several. The filler runs at the end
// whatever the files gave, so a tree without a release file still yields platform and kernel
// facts.
systemInfo linuxSystemInfoBuilder::build() {
  shellVarParser parser;
  bool found = false;
  for (const auto& file : osReleaseFiles_) {
    auto vars = parser.parse(*fsys_, file);
    if (!vars.ok()) {
      // Only a missing file moves on to the next path. Any other failure, such as a refused link,
      // ends the search with name and version unset.
      if (vars.error().Is(ErrNotExist())) continue;
      logger::Debugf("unable to parse release file %s: %v", file, vars.error());
      // Marks the file as seen, so the message about finding no release file is not logged on top
      // of this one.
      found = true;
      break;
    }
    setIfPresent(*vars, "NAME", info_.osName);
    setIfPresent(*vars, "VERSION_ID", info_.osVersion);
    // VERSION_ID stands in as the codename until the next line replaces it where VERSION_CODENAME
    // exists. Debian 12 ends with "bookworm", Alpine 3.20.1 with "3.20.1".
    setIfPresent(*vars, "VERSION_ID", info_.osCodename);
    setIfPresent(*vars, "VERSION_CODENAME", info_.osCodename);
    setIfPresent(*vars, "ID", info_.osID);
    found = true;
    break;
  }
  if (!found) logger::Debug("unable to find a release file for Linux OS");

  auto hostname = fsys_->ReadSmallFile("/etc/hostname");
  if (hostname.ok()) {
    info_.hostname = *hostname;
  } else {
    logger::Debug("unable to parse /etc/hostname for Linux hostname");
  }
  // An empty filler is allowed and leaves the kernel fields as they are.
  if (filler_) filler_(info_);
  return info_;
}

// ---- Darwin ----

namespace {

// Direct character data of an element.
std::string elementText(const pugi::xml_node& n) {
  // Text on both sides of a child element is joined, and the text inside the child is left out.
  std::string out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// The elements below root in document order, not descending into "key" and
// "string". A loop, not a recursion: the file is the target's, and may nest
// as deep as it likes.
void walkPlist(const pugi::xml_node& root, std::optional<std::string>& key, std::map<std::string, std::string>& out) {
  pugi::xml_node n = root.first_child();
  while (n) {
    bool descend = false;
    if (n.type() == pugi::node_element) {
      std::string_view name = n.name();
      if (name == "key") {
        key = elementText(n);
      } else if (name == "string") {
        // A string with no pending key is dropped, and a repeated key keeps its last value.
        // Clearing the key lets it name one string only: after key A and an array of "x" and "y",
        // A gets "x" and "y" is ignored.
        if (key) out[*key] = elementText(n);
        key.reset();
      } else {
        descend = true;
      }
    }
    // An element without children has nothing to enter, so the walk moves on as it does from a
    // leaf.
    if (descend && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n != root && !n.next_sibling()) n = n.parent();
    // Reaching the root while climbing means that no level has a sibling left, so the walk is
    // done.
    if (n == root) break;
    n = n.next_sibling();
  }
}

}  // namespace

std::map<std::string, std::string> parsePlist(const std::string& content) {
  std::map<std::string, std::string> out;
  pugi::xml_document doc;
  // A failed parse keeps the nodes read before the error, which is what we want.
  (void)doc.load_buffer(content.data(), content.size(), pugi::parse_default);
  std::optional<std::string> key;
  walkPlist(doc, key, out);
  return out;
}

darwinSystemInfoBuilder::darwinSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler)
    : info_(withPlatform("darwin")), fsys_(&fsys), filler_(std::move(filler)) {}

// Name and version are looked up separately, so a plist with just one of them still supplies that
// one. The filler runs even when the file cannot be read.
systemInfo darwinSystemInfoBuilder::build() {
  auto content = fsys_->ReadSmallFile("/System/Library/CoreServices/SystemVersion.plist");
  if (!content.ok()) {
    logger::Error(content.error());
  } else {
    auto plist = parsePlist(*content);
    if (auto it = plist.find("ProductName"); it != plist.end()) {
      info_.osName = it->second;
    } else {
      logger::Warn("unable to get Darwin os name");
    }
    if (auto it = plist.find("ProductVersion"); it != plist.end()) {
      info_.osVersion = it->second;
    } else {
      logger::Warn("unable to get Darwin os version");
    }
  }
  if (filler_) filler_(info_);
  return info_;
}

// ---- FreeBSD ----

freebsdSystemInfoBuilder::freebsdSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler)
    : info_(withPlatform("freebsd")), fsys_(&fsys), filler_(std::move(filler)) {}

// The version file is a fallback for an os-release file that cannot be parsed. One that parses but
// lacks the keys does not trigger it.
systemInfo freebsdSystemInfoBuilder::build() {
  // Runs first because the function returns from two places below, and both records need the
  // kernel facts.
  if (filler_) filler_(info_);
  shellVarParser parser;
  const std::string osRelease = "/var/run/os-release";
  auto vars = parser.parse(*fsys_, osRelease);
  if (vars.ok()) {
    setIfPresent(*vars, "NAME", info_.osName);
    setIfPresent(*vars, "VERSION", info_.osVersion);
    // VERSION is the fallback codename and VERSION_ID replaces it. With "14.1-RELEASE-p3" and
    // "14.1", the first becomes the version and the second the codename.
    setIfPresent(*vars, "VERSION", info_.osCodename);
    setIfPresent(*vars, "VERSION_ID", info_.osCodename);
    return info_;
  }
  logger::Debug("unable to parse OS release: ", osRelease, ", :", vars.error().Message());

  const std::string versionFile = "/bin/freebsd-version";
  Error err;
  auto bsd = parser.parse(*fsys_, versionFile);
  if (!bsd.ok()) {
    err = bsd.error();
  } else if (auto it = bsd->find("USERLAND_VERSION"); it == bsd->end()) {
    err = Errorf("failed to get version info of FreeBSD from %s", versionFile);
  } else {
    info_.osName = "FreeBSD";
    info_.osVersion = it->second;
    // Cuts at the first dash, so "14.1-RELEASE-p3" gives "14.1". Without a dash, find returns npos
    // and the whole value is kept.
    info_.osCodename = it->second.substr(0, it->second.find('-'));
  }
  if (err) logger::Debug("unable to get version from FreeBSD version file: ", versionFile, ", :", err.Message());
  return info_;
}

// ---- NixOS ----

std::string nixVersionFromManifest(const std::string& manifest) {
  // The manifest is cut at semicolons, and blanks and opening brackets are stripped from the ends
  // of each piece. A first piece of [ { name = "nix-2.18.1" becomes name = "nix-2.18.1", which
  // gives "2.18.1".
  static const std::string_view edge = "\n\r\t {[";
  std::size_t pos = 0;
  // pos equals the size when the text ends in a semicolon. The last piece is then empty, and the
  // break at the bottom ends the loop.
  while (pos <= manifest.size()) {
    std::size_t semi = manifest.find(';', pos);
    std::size_t end = semi == std::string::npos ? manifest.size() : semi;
    std::string_view piece(manifest.data() + pos, end - pos);
    pos = end + 1;
    std::size_t b = piece.find_first_not_of(edge);
    if (b != std::string_view::npos) {
      piece = piece.substr(b, piece.find_last_not_of(edge) - b + 1);
      std::size_t eq = piece.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = TrimSpace(piece.substr(0, eq));
        std::string_view value = TrimSpace(piece.substr(eq + 1));
        std::size_t vb = value.find_first_not_of('"');
        value = vb == std::string_view::npos ? std::string_view() : value.substr(vb, value.find_last_not_of('"') - vb + 1);
        if (key == "name" && value.starts_with("nix-")) {
          // Drops everything up to the first dash. A bare "nix-" leaves nothing, and the search
          // goes on with the next piece.
          std::string_view candidate = value.substr(value.find('-') + 1);
          if (!candidate.empty()) return std::string(candidate);
        }
      }
    }
    if (semi == std::string::npos) break;
  }
  return "";
}

nixosSystemInfoBuilder::nixosSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler)
    : info_(withPlatform("linux")), fsys_(&fsys), filler_(std::move(filler)) {}

systemInfo nixosSystemInfoBuilder::build() {
  // Set before anything is read, so an unreadable manifest still gives NixOS, with version and
  // codename unset.
  info_.osName = "NixOS";
  std::string path = "/nix/var/nix/profiles/default/manifest.nix";
  Error err;
  // The profile is a chain of links; resolve it where the view can.
  if (auto* resolver = dynamic_cast<SymlinkResolver*>(fsys_)) {
    // A failed resolution is kept in err, which skips the read and is logged below. A view that is
    // no resolver is asked for the unresolved path.
    auto resolved = resolver->EvalSymlinks(path);
    if (resolved.ok()) {
      path = *resolved;
    } else {
      err = resolved.error();
    }
  }
  std::string manifest;
  if (!err) {
    auto content = fsys_->ReadFile(path);
    if (content.ok()) {
      manifest = std::move(*content);
    } else {
      err = content.error();
    }
  }
  if (err) {
    logger::Errorf("failed to read manifest file: %v", err);
  } else if (std::string version = nixVersionFromManifest(manifest); version.empty()) {
    logger::Error("NixOS version information is not found in the manifest file");
  } else {
    info_.osVersion = version;
    info_.osCodename = version;
  }
  if (filler_) filler_(info_);
  return info_;
}

// ---- BusyBox ----

Result<std::string> busyBoxVersion(const std::string& content, const std::string& path) {
  // Looks at the first banner only. For "BusyBox v1.36.1 (", start moves past the name and the
  // blank, the token ends at the next blank as "v1.36.1", and the pattern returns "1.36.1".
  std::size_t at = content.find("BusyBox v");
  if (at == std::string::npos) return Errorf("BusyBox version string not found in BusyBox binary %s", path);
  // "BusyBox" is the first field; the token after the blank(s) starts with "v".
  std::size_t start = at + std::strlen("BusyBox");
  while (std::size_t n = SpaceLenAt(content, start)) start += n;
  std::size_t end = start;
  while (end < content.size() && SpaceLenAt(content, end) == 0) ++end;
  std::string_view token(content.data() + start, end - start);
  // Latin-1, so the binary bytes around the banner match like any others.
  static const RE2& pattern = *[] {
    // Built once on first use and never freed, so no destructor runs at exit. The three-part form
    // is tried first; otherwise "v1.36.1" would match as "1.36".
    RE2::Options opt;
    opt.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(^v(\d+\.\d+\.\d+|\d+\.\d+)(?:[^\d]|$))", opt);
  }();
  std::string version;
  if (!RE2::PartialMatch(token, pattern, &version)) {
    return Error::New("invalid BusyBox version format, expected 'vX.Y' or 'vX.Y.Z'");
  }
  return version;
}

busyBoxSystemInfoBuilder::busyBoxSystemInfoBuilder(sysInfoFS& fsys, setSystemInfoFromUnameFunc filler)
    : info_(withPlatform("linux")), fsys_(&fsys), filler_(std::move(filler)) {}

systemInfo busyBoxSystemInfoBuilder::build() {
  // Runs before the binary is read, so the early return on failure still carries the kernel facts.
  if (filler_) filler_(info_);
  const std::string path = "/bin/busybox";
  auto content = fsys_->ReadFile(path);
  // Carries the read error if there is one. The empty success value is only a start and is
  // replaced below in both branches.
  Result<std::string> version = content.ok() ? Result<std::string>(std::string()) : Result<std::string>(content.error());
  if (content.ok()) {
    if (content->empty()) {
      version = Errorf("file: %s is empty", path);
    } else {
      logger::Debug("Extracting BusyBox version from binary content");
      version = busyBoxVersion(*content, path);
    }
  }
  if (!version.ok()) {
    logger::Error(version.error());
    // The name stays empty here, so the record says linux but does not report BusyBox.
    return info_;
  }
  info_.osName = "BusyBox";
  info_.osVersion = *version;
  info_.osCodename = *version;
  return info_;
}

// ---- Windows ----

windowsSystemInfoBuilder::windowsSystemInfoBuilder(std::shared_ptr<RegistryAccessor> registry,
                                                   setSystemInfoFromUnameFunc filler)
    : info_(withPlatform("windows")), registry_(std::move(registry)), filler_(std::move(filler)) {}

systemInfo windowsSystemInfoBuilder::build() {
  // A null registry becomes an error instead of being dereferenced. Either failure is only logged,
  // and the filler still runs.
  Error err = registry_ ? setWindowsOSInfoFromRegistry(info_, *registry_) : Error::New("no registry accessor");
  if (err) logger::Errorf("failed to set Windows OS info from registry: %v", err);
  if (filler_) filler_(info_);
  return info_;
}

// ---- Host ----

const std::map<std::string, builderConstructor>& hostBuilderTable() {
  // Keys must match what runningOSName returns. The windows entry ignores the file view because
  // its builder reads through a registry accessor. NixOS and BusyBox have no entry, so a host
  // running them is read by the Linux builder.
  static const std::map<std::string, builderConstructor> table{
      {"darwin",
       [](sysInfoFS& fsys, setSystemInfoFromUnameFunc f) -> std::unique_ptr<systemInfoBuilder> {
         return std::make_unique<darwinSystemInfoBuilder>(fsys, std::move(f));
       }},
      {"freebsd",
       [](sysInfoFS& fsys, setSystemInfoFromUnameFunc f) -> std::unique_ptr<systemInfoBuilder> {
         return std::make_unique<freebsdSystemInfoBuilder>(fsys, std::move(f));
       }},
      {"linux",
       [](sysInfoFS& fsys, setSystemInfoFromUnameFunc f) -> std::unique_ptr<systemInfoBuilder> {
         return std::make_unique<linuxSystemInfoBuilder>(fsys, std::move(f), hostReleaseFiles());
       }},
      {"windows",
       [](sysInfoFS&, setSystemInfoFromUnameFunc f) -> std::unique_ptr<systemInfoBuilder> {
         return std::make_unique<windowsSystemInfoBuilder>(NewWindowsAPIRegistryAccessor(), std::move(f));
       }},
  };
  return table;
}

std::string runningOSName() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "darwin";
#elif defined(__FreeBSD__)
  return "freebsd";
#elif defined(_WIN32)
  return "windows";
#else
  // No table entry has this name, so initSystemInfoForOS returns an error on such a system.
  return "unknown";
#endif
}

Result<std::shared_ptr<SystemInfo>> initSystemInfoForOS(const std::string& osName, sysInfoFS& fsys,
                                                        setSystemInfoFromUnameFunc filler) {
  logger::Info("initializing artifact system info");
  auto it = hostBuilderTable().find(osName);
  if (it == hostBuilderTable().end()) return Errorf("unable to initialize sysinfo with os %s", osName);
  // The builder lives only for this call and build() runs once, so the result does not depend on
  // the view afterwards.
  auto builder = it->second(fsys, std::move(filler));
  return std::shared_ptr<SystemInfo>(std::make_shared<DefaultSystemInfo>(std::make_shared<systemInfo>(builder->build())));
}

Result<std::shared_ptr<SystemInfo>> InitSystemInfoForLocalhost(sysInfoFS& fsys) {
  return initSystemInfoForOS(runningOSName(), fsys, setSystemInfoFromUname);
}

}  // namespace kestrix::systeminfo
