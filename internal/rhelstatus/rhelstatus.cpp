/*
 * Answers two questions about a target from its own files: which release it is locked to and which
 * kind of extended-support repository it has enabled. GetLockedVersion tries two files in turn,
 * and a failure in the first simply leads to the second. GetEUSRepoInfo walks the repository
 * directories and passes each ".repo" file to repoFileHasSubscription, which reads it line by line
 * through scanLines and remembers the current section. Unreadable files and directories count as
 * giving no answer.
 */
#include "internal/rhelstatus/rhelstatus.h"

#include <re2/re2.h>

#include <istream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "internal/systeminfo/textutil.h"
#include "internal/strutils/ascii.h"

namespace kestrix::rhelstatus {
namespace {

using systeminfo::TrimSpace;

const char* const kReleaseVerFile = "/etc/dnf/vars/releasever";
const char* const kReleaseCacheFile = "/var/lib/rhsm/cache/releasever.json";
const char* const kRepoDirs[] = {"/etc/yum.repos.d", "/etc/distro.repos.d"};
constexpr std::size_t kMaxLineBytes = 65535;

const RE2& eusRepoPattern() {
  // The search is unanchored and takes releases 8, 9 and 10 with baseos or appstream:
  // "rhel-9-for-x86_64-appstream-e4s-rpms" matches the second form, "rhel-7-server-eus-rpms"
  // neither.
  static const RE2 re(
      R"((rhel-([89]|10)-(baseos|appstream)-e[u4]s-rhui-rpms)|(rhel-([89]|10)-for-.*-(baseos|appstream)-e[u4]s-.*))");
  return re;
}

// Closes the file when the scope ends.
struct closer {
  artifacts::File* f;
  ~closer() { (void)f->Close(); }
};

Result<std::string> readAll(artifacts::File& f) {
  std::string out;
  char buf[8192];
  for (;;) {
    ASSIGN_OR_RETURN(auto n, f.Read(buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// Calls onLine for each line (CR before LF dropped) until it returns true;
// gives false at the end, on a read error or on an over-long line.
template <class F>
bool scanLines(artifacts::File& f, F onLine) {
  // Holds the bytes not yet handed out, so a line split between two reads is joined before onLine
  // sees it.
  std::string pending;
  char buf[8192];
  bool eof = false;
  while (!eof) {
    auto n = f.Read(buf, sizeof buf);
    if (!n.ok()) return false;
    if (*n == 0) {
      eof = true;
    } else {
      pending.append(buf, *n);
    }
    std::size_t start = 0;
    for (;;) {
      std::size_t nl = pending.find('\n', start);
      std::string_view line;
      if (nl != std::string::npos) {
        line = std::string_view(pending).substr(start, nl - start);
      } else if (eof && start < pending.size()) {
        // The last line may lack its newline; it is handed out only once the end of the file is
        // known.
        line = std::string_view(pending).substr(start);
      } else {
        break;
      }
      if (line.size() > kMaxLineBytes) return false;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (onLine(line)) return true;
      start = nl == std::string::npos ? pending.size() : nl + 1;
    }
    // The views given to onLine point into pending, so they are valid only during the call.
    pending.erase(0, start);
    // An unfinished line that is already too long ends the scan here, which keeps pending from
    // growing with a file that has no newlines.
    if (pending.size() > kMaxLineBytes) return false;
  }
  return false;
}

// One JSON value from the front of the content; members of ReleaseVerData
// matched exactly, else without regard to letter case.
Result<ReleaseVerData> decodeReleaseVer(const std::string& content) {
  nlohmann::ordered_json doc;
  try {
    // Reading from a stream stops after the first value, so text behind it is not an error, as it
    // would be with json::parse.
    std::istringstream in(content);
    in >> doc;
  } catch (const nlohmann::json::exception& e) {
    return Error::New(std::string("invalid release cache: ") + e.what());
  }
  ReleaseVerData data;
  if (!doc.is_object()) {
    if (doc.is_null()) return data;
    return Error::New("invalid release cache: not a JSON object");
  }
  for (auto& [key, value] : doc.items()) {
    if (key != "releaseVer" && !strutils::EqualFold(key, "releaseVer")) continue;
    if (value.is_null()) continue;
    if (!value.is_string()) return Error::New("invalid release cache: \"releaseVer\" is not a text");
    data.ReleaseVer = value.get<std::string>();
  }
  return data;
}

}  // namespace

RHELStatusRetriever NewRHELStatusRetriever(artifacts::FS& fsys) { return RHELStatusRetriever(fsys); }

bool IsRHELDistribution(const std::string& osName) {
  return osName.find("Red Hat Enterprise Linux") != std::string::npos;
}

Result<std::string> RHELStatusRetriever::GetLockedVersion() const {
  if (auto f = fsys_->Open(kReleaseVerFile); f.ok()) {
    closer c{f->get()};
    auto content = readAll(**f);
    if (content.ok()) {
      std::string_view v = TrimSpace(*content);
      // The view points into content, which ends with this block, so the result must be a copy.
      if (!v.empty()) return std::string(v);
    }
  }
  if (auto f = fsys_->Open(kReleaseCacheFile); f.ok()) {
    closer c{f->get()};
    auto content = readAll(**f);
    if (content.ok()) {
      auto data = decodeReleaseVer(*content);
      // Untrimmed, as the cache writes it.
      if (data.ok() && !data->ReleaseVer.empty()) return data->ReleaseVer;
    }
  }
  return Error::New("no locked version detected");
}

bool repoFileHasSubscription(artifacts::FS& fsys, const std::string& path, const std::string& kind) {
  auto f = fsys.Open(path);
  if (!f.ok()) return false;
  closer c{f->get()};
  // Any kind other than "E4S" is treated as a question for EUS.
  const bool wantE4S = kind == "E4S";
  std::string section;
  bool sectionCounts = false;
  return scanLines(**f, [&](std::string_view raw) {
    std::string_view line = TrimSpace(raw);
    if (line.empty()) return false;
    // The comment goes first, so that a header such as "[name] # x" still ends in "]" below.
    if (auto hash = line.find('#'); hash != std::string_view::npos) {
      line = TrimSpace(line.substr(0, hash));
      if (line.empty()) return false;
    }
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = std::string(TrimSpace(line.substr(1, line.size() - 2)));
      bool isE4S = section.find("-e4s-") != std::string::npos;
      sectionCounts = !section.empty() && RE2::PartialMatch(section, eusRepoPattern()) && isE4S == wantE4S;
      return false;
    }
    if (!sectionCounts) return false;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    // True ends the scan: the first "enabled" set to exactly "1" in a matching section settles the
    // answer.
    return TrimSpace(line.substr(0, eq)) == "enabled" && TrimSpace(line.substr(eq + 1)) == "1";
  });
}

Result<std::string> RHELStatusRetriever::GetEUSRepoInfo() const {
  bool anyEUS = false;
  for (const char* dir : kRepoDirs) {
    auto entries = fsys_->ReadDir(dir);
    if (!entries.ok()) continue;
    for (const auto& e : *entries) {
      if (e.IsDir() || !e.Name.ends_with(".repo")) continue;
      std::string path = std::string(dir) + "/" + e.Name;
      if (repoFileHasSubscription(*fsys_, path, "E4S")) return std::string("E4S");
      // EUS is only noted, because a later file or directory may still hold E4S, which returns at
      // once.
      if (repoFileHasSubscription(*fsys_, path, "EUS")) anyEUS = true;
    }
  }
  if (anyEUS) return std::string("EUS");
  return Error::New("no EUS/E4S subscription detected");
}

}  // namespace kestrix::rhelstatus
