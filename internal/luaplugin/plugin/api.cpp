/*
 * Gives Lua scripts a global table named kestrix whose functions look at one scan target.
 * registerArtifactFunctions puts a Binding into a userdata and hands it to each closure as upvalue
 * 1; when a script calls a function, BindingOf reads that upvalue back, so no target is kept in
 * global state. Path searches walk the target's file list, drop links and push a Lua array. Two
 * helpers serve functions that read files: allowedPath decides whether a path may be read, and
 * openForPlugin returns a file that charges its reads to the step budget of the running call.
 */
#include "internal/luaplugin/plugin/api.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "internal/artifacts/envvars.h"
#include "internal/artifacts/pluginread.h"
#include "internal/common/format.h"
#include "internal/config/config.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/luaplugin/plugin/selection.h"
#include "internal/strutils/filepath.h"
#include "internal/strutils/strutils.h"
#include "internal/windows/registry/registy.h"
#include "pkg/sbomclient/types.h"

namespace kestrix::luaplugin::plugin {
namespace {

constexpr const char* kBindingType = "kestrix.binding";

// Lua frees the userdata's memory but knows nothing of C++ members, so the destructor is run by
// hand here. It releases the strings, the push callback, the share in the selection and the
// registry accessor; the artifact is a plain pointer and stays untouched.
int bindingGC(lua_State* L) {
  auto* b = static_cast<Binding*>(lua_touserdata(L, 1));
  if (b != nullptr) b->~Binding();
  return 0;
}

artifacts::Artifact& target(lua_State* L) { return *BindingOf(L).artifact; }

// A path whose Stat fails counts as no link, so it stays in the results.
bool isLink(artifacts::Artifact& art, const std::string& path) {
  auto st = art.Stat(path);
  return st.ok() && (st->Mode & ModeSymlink) != 0;
}

// Pushes the matched paths that are no links, in file-list order.
template <class Pred>
int pushMatches(lua_State* L, Pred&& matches) {
  artifacts::Artifact& art = target(L);
  std::vector<std::string> out;
  // The budget is charged before each match. A path of 160 bytes costs 1 + 160 / 16 = 11 steps,
  // and the 1 makes paths under 16 bytes count too.
  for (std::string_view view : art.GetFileList()) {
    // A long list tried against long patterns is work inside one call.
    if (!SpendSteps(L, 1 + static_cast<std::int64_t>(view.size() / 16))) Raise(ExceededText(L));
    if (!matches(view)) continue;
    std::string p(view);
    if (!isLink(art, p)) out.push_back(std::move(p));
  }
  PushStringList(L, out);
  return 1;
}

std::string toSlash(const std::string& p) {
  std::string s = p;
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Pushes the paths that pass q and are no links, in file-list order. The
// scan's shared selection answers when the binding has one.
int pushSelected(lua_State* L, const FileQuery& q) {
  Binding& b = BindingOf(L);
  artifacts::Artifact& art = *b.artifact;
  // The local shared_ptr keeps the index alive through the loop. Without a shared selection sel is
  // null, and SelectFiles has just the list and the query to work from.
  std::shared_ptr<const FileSelection> sel = b.selection ? b.selection->For(art) : nullptr;
  const auto& list = art.GetFileList();
  std::vector<std::string> out;
  for (std::size_t i : SelectFiles(list, sel.get(), q)) {
    std::string p(list[i]);
    if (!isLink(art, p)) out.push_back(std::move(p));
  }
  PushStringList(L, out);
  return 1;
}

int luaGetFileList(lua_State* L) {
  return Guard(L, [&] {
    // Links stay in this list, unlike in the find functions: with four files and one link a script
    // sees five entries here, and at most four from a search.
    const auto& list = target(L).GetFileList();
    lua_createtable(L, static_cast<int>(list.size()), 0);
    for (std::size_t i = 0; i < list.size(); ++i) {
      PushString(L, list[i]);
      lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
  });
}

int luaFindFilesByName(lua_State* L) {
  return Guard(L, [&] {
    CheckTable(L, 1);
    return pushSelected(L, FileQuery(FileQuery::kName, TableStrings(L, 1)));
  });
}

int luaFindFilesByNameIcase(lua_State* L) {
  return Guard(L, [&] {
    CheckTable(L, 1);
    return pushSelected(L, FileQuery(FileQuery::kNameIcase, TableStrings(L, 1)));
  });
}

int luaFindFilesBySuffix(lua_State* L) {
  return Guard(L, [&] {
    CheckTable(L, 1);
    return pushSelected(L, FileQuery(FileQuery::kSuffix, TableStrings(L, 1)));
  });
}

int luaFindFilesByPathRegex(lua_State* L) {
  return Guard(L, [&] {
    CheckTable(L, 1);
    // All patterns are compiled before the list is walked, so one malformed pattern raises an
    // error and no path is tried.
    std::vector<std::unique_ptr<RE2>> res;
    for (const auto& pat : TableStrings(L, 1)) {
      RE2::Options opts;
      opts.set_log_errors(false);
      auto re = std::make_unique<RE2>(pat, opts);
      if (!re->ok()) Raise(Sprintf("invalid regex %q: %v", pat, re->error()));
      res.push_back(std::move(re));
    }
    // Lives outside the lambda because s may point into it while the patterns are tried; its
    // contents are replaced for each path that holds a backslash.
    std::string slashed;
    return pushMatches(L, [&](std::string_view p) {
      // Most paths hold no backslash and are matched in place.
      re2::StringPiece s(p.data(), p.size());
      if (p.find('\\') != std::string_view::npos) {
        slashed = toSlash(std::string(p));
        s = slashed;
      }
      for (const auto& re : res) {
        // The match is unanchored, so bin/curl- finds usr/bin/curl-config; a script that wants the
        // whole path must write ^ and $. With no patterns nothing matches.
        if (RE2::PartialMatch(s, *re)) return true;
      }
      return false;
    });
  });
}

int luaGlobFindFiles(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string pattern = CheckString(L, 1);
    artifacts::Artifact& art = target(L);
    std::vector<std::string> out;
    // Pattern and path lengths are added up for the charge: 20 and 44 bytes cost 1 + 64 / 16 = 5
    // steps.
    for (std::string_view p : art.GetFileList()) {
      // Each path is matched against the whole pattern: work inside one call.
      if (!SpendSteps(L, 1 + static_cast<std::int64_t>((pattern.size() + p.size()) / 16))) Raise(ExceededText(L));
      auto m = strutils::Match(pattern, p);
      // A malformed pattern shows up during matching and gives the script nil and a message, not a
      // raised error as in luaFindFilesByPathRegex. Matches gathered so far are dropped.
      if (!m.ok()) return SoftFail(L, "invalid glob pattern: " + m.error().Message());
      if (*m && !isLink(art, std::string(p))) out.emplace_back(p);
    }
    PushStringList(L, out);
    return 1;
  });
}

// The getter is a template argument, not a captured value, because Lua takes a plain function
// pointer; each getter thus gets a C function of its own.
template <std::string (systeminfo::SystemInfo::*Fact)() const>
int fact(lua_State* L) {
  return Guard(L, [&] {
    PushString(L, (target(L).*Fact)());
    return 1;
  });
}

std::string artifactTypeName(sbomclient::ResourceType t) {
  switch (t) {
    case sbomclient::kLocalhost:
      return "localhost";
    case sbomclient::kContainerImage:
      return "container";
    case sbomclient::kBinary:
      return "binary";
    case sbomclient::kDirectory:
      return "directory";
    case sbomclient::kVolume:
      return "volume";
    case sbomclient::kArchive:
      return "archive";
    default:
      return "unknown";
  }
}

sbomclient::ResourceType resourceType(const artifacts::Artifact& art) {
  auto cfg = art.GetConfig();
  return cfg ? cfg->ResourceType : sbomclient::kResourceUnset;
}

int luaGetArtifactType(lua_State* L) {
  return Guard(L, [&] {
    PushString(L, artifactTypeName(resourceType(target(L))));
    return 1;
  });
}

int luaShouldCollectLicenses(lua_State* L) {
  return Guard(L, [&] {
    auto cfg = target(L).GetConfig();
    lua_pushboolean(L, cfg && cfg->ShouldCollectLicenses);
    return 1;
  });
}

int luaGetEnvVars(lua_State* L) {
  return Guard(L, [&] {
    auto vars = target(L).GetEnvVars();
    // The size is a hint and may be too large, as filtered variables take no slot; i moves on per
    // stored entry, so the array has no holes.
    lua_createtable(L, static_cast<int>(vars.size()), 0);
    int i = 1;
    for (const auto& v : vars) {
      // The program's own secrets never reach a plug-in.
      if (artifacts::IsSecretVariable(v.Key)) continue;
      lua_createtable(L, 0, 2);
      PushString(L, v.Key);
      lua_setfield(L, -2, "key");
      PushString(L, v.Value);
      lua_setfield(L, -2, "value");
      lua_rawseti(L, -2, i++);
    }
    return 1;
  });
}

int luaGetSystemDrive(lua_State* L) {
  return Guard(L, [&] {
    PushString(L, strutils::GetSystemDriverLetter());
    return 1;
  });
}

int luaGetHomeDirs(lua_State* L) {
  return Guard(L, [&] {
    artifacts::Artifact& art = target(L);
    auto rt = resourceType(art);
    std::vector<std::string> homes;
    if (rt == sbomclient::kLocalhost || rt == sbomclient::kContainerImage || rt == sbomclient::kVolume) {
      std::string platform = art.GetPlatform();
      std::vector<std::string> parents, direct;
      // Names are compared after LowerUnicode, so entries here must be in lower case: shared also
      // drops Shared on darwin.
      std::set<std::string> skip;
      if (platform == "linux") {
        parents = {"/home"};
        direct = {"/root"};
        skip = {"lost+found"};
      } else if (platform == "darwin") {
        parents = {"/Users"};
        direct = {"/var/root"};
        skip = {"shared"};
      } else if (platform == "windows") {
        parents = {strutils::GetSystemDriverLetter() + "/Users"};
        skip = {"public", "default", "default user", "all users", "defaultuser0"};
      }
      for (const auto& parent : parents) {
        auto entries = art.ReadDir(parent);
        if (!entries.ok()) continue;
        for (const auto& e : *entries) {
          if (!e.IsDir() || skip.count(LowerUnicode(e.Name))) continue;
          homes.push_back(parent + "/" + e.Name);
        }
      }
      for (const auto& d : direct) {
        auto st = art.Stat(d);
        if (st.ok() && st->IsDir()) homes.push_back(d);
      }
      // Sorting makes the result independent of directory order, and std::unique needs it because
      // it removes equal neighbours and no others.
      std::sort(homes.begin(), homes.end());
      homes.erase(std::unique(homes.begin(), homes.end()), homes.end());
    }
    PushStringList(L, homes);
    return 1;
  });
}

int luaResolveGlobPaths(lua_State* L) {
  return Guard(L, [&]() -> int {
    // Tested before the argument, so on any other target a script gets nil and this message even
    // when it passes no table.
    if (resourceType(target(L)) != sbomclient::kLocalhost) {
      return SoftFail(L,
                      "resolve_glob_paths is only available on localhost artifacts; call it from "
                      "get_localhost_scan_paths()");
    }
    CheckTable(L, 1);
    PushStringList(L, strutils::ResolveGlobPaths(TableStrings(L, 1)));
    return 1;
  });
}

// Log is a template argument for the same reason as the getter in fact: each level becomes a
// separate C function.
template <void (*Log)(const std::string&, const std::string&)>
int logAt(lua_State* L) {
  return Guard(L, [&] {
    std::string msg = CheckString(L, 1);
    Log(BindingOf(L).prefix, msg);
    return 0;
  });
}
void logDebug(const std::string& p, const std::string& m) { logger::Debugf("%s %s", p, m); }
void logInfo(const std::string& p, const std::string& m) { logger::Infof("%s %s", p, m); }
void logWarn(const std::string& p, const std::string& m) { logger::Warnf("%s %s", p, m); }
void logError(const std::string& p, const std::string& m) { logger::Errorf("%s %s", p, m); }

struct namedFn {
  const char* name;
  lua_CFunction fn;
};

// In installation order.
const std::vector<namedFn>& boundFunctions() {
  // The list is built once, on first use. Both the installation and BoundFunctionNames read it, so
  // a new entry is installed and listed without a second edit.
  static const std::vector<namedFn> v = {
      {"get_file_list", luaGetFileList},
      {"find_files_by_name", luaFindFilesByName},
      {"find_files_by_name_icase", luaFindFilesByNameIcase},
      {"find_files_by_suffix", luaFindFilesBySuffix},
      {"find_files_by_path_regex", luaFindFilesByPathRegex},
      {"read_file", luaReadFile},
      {"file_stat", luaFileStat},
      {"search_binary", luaSearchBinary},
      {"search_binary_all", luaSearchBinaryAll},
      {"search_binary_raw", luaSearchBinaryRaw},
      {"read_zip_entry", luaReadZipEntry},
      {"glob_find_files", luaGlobFindFiles},
      {"open_file", luaOpenFile},
      {"read_dir", luaReadDir},
      {"push_package", luaPushPackage},
      {"sha256", luaSHA256},
      {"hash", luaHash},
      {"hash_file", luaHashFile},
      {"contains_bytes", luaContainsBytes},
      {"get_pe_version_info", luaGetPEVersionInfo},
      {"parse_product_version", luaParseProductVersion},
      {"parse_file_version", luaParseFileVersion},
      {"get_platform", fact<&systeminfo::SystemInfo::GetPlatform>},
      {"get_artifact_type", luaGetArtifactType},
      {"should_collect_licenses", luaShouldCollectLicenses},
      {"get_env_vars", luaGetEnvVars},
      {"get_system_drive", luaGetSystemDrive},
      {"get_home_dirs", luaGetHomeDirs},
      {"resolve_glob_paths", luaResolveGlobPaths},
      {"get_os_name", fact<&systeminfo::SystemInfo::GetOSName>},
      {"get_os_version", fact<&systeminfo::SystemInfo::GetOSVersion>},
      {"get_os_codename", fact<&systeminfo::SystemInfo::GetOSCodeName>},
      {"get_os_id", fact<&systeminfo::SystemInfo::GetOSID>},
      {"get_kernel_name", fact<&systeminfo::SystemInfo::GetKernelName>},
      {"get_kernel_version", fact<&systeminfo::SystemInfo::GetKernelVersion>},
      {"get_cpu_arch", fact<&systeminfo::SystemInfo::GetCPUArch>},
      {"get_hostname", fact<&systeminfo::SystemInfo::GetHostname>},
  };
  return v;
}

const std::vector<namedFn>& loggingFunctions() {
  static const std::vector<namedFn> v = {
      {"log_debug", logAt<logDebug>}, {"log_info", logAt<logInfo>},   {"log_warn", logAt<logWarn>},
      {"log_error", logAt<logError>}, {"breakpoint", luaBreakpoint},
  };
  return v;
}

// table and binding must be absolute stack indexes: the pushes below would shift what a negative
// index points at.
void setClosures(lua_State* L, int table, int binding, const std::vector<namedFn>& fns) {
  for (const auto& f : fns) {
    lua_pushvalue(L, binding);
    // lua_pushcclosure pops the copy just pushed and keeps it as upvalue 1. The shared userdata
    // therefore lives as long as one of these closures is reachable.
    lua_pushcclosure(L, f.fn, 1);
    lua_setfield(L, table, f.name);
  }
}

}  // namespace

Binding& BindingOf(lua_State* L) { return *static_cast<Binding*>(lua_touserdata(L, lua_upvalueindex(1))); }

std::optional<std::string> allowedPath(const Binding& b, const std::string& path, bool follow) {
  auto [p, ok] = artifacts::PluginReadAllowed(*b.artifact, path);
  if (ok) return p;
  // A rooted target refuses any link on the way; a link that leads to a
  // place inside the target (Debian's catalina.jar and redis-server) is
  // followed there.
  if (dynamic_cast<const artifacts::RootScoped*>(b.artifact) == nullptr) return std::nullopt;
  std::error_code ec;
  // canonical resolves every link on the path and needs the file to exist, so a dangling link ends
  // in a refusal. For usr/lib/catalina.jar pointing to ../../java/catalina-10.jar, it is
  // java/catalina-10.jar that gets checked next.
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  // The answer depends on where the link ends: a link to /etc/hostname resolves outside and is
  // refused even when follow is false.
  auto [resolved, inside] = artifacts::PluginReadAllowed(*b.artifact, real.string());
  if (!inside) return std::nullopt;
  if (follow) return resolved;
  // Without follow the caller wants the link itself, so . and .. are tidied in the text and no
  // link is resolved.
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return std::nullopt;
  return abs.lexically_normal().string();
}

namespace {

// A file whose reads stop once the plug-in's call is past a limit.
class budgetedFile : public artifacts::File {
 public:
  budgetedFile(lua_State* L, std::unique_ptr<artifacts::File> f) : L_(L), f_(std::move(f)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // Charged before the read and by the size asked for, so a call past its limit does not reach
    // the wrapped file.
    RETURN_IF_ERROR(spend(n));
    return f_->Read(buf, n);
  }
  Result<std::size_t> ReadAt(char* buf, std::size_t n, std::int64_t off) override {
    RETURN_IF_ERROR(spend(n));
    return f_->ReadAt(buf, n, off);
  }
  Result<std::int64_t> Seek(std::int64_t offset, int whence) override { return f_->Seek(offset, whence); }
  Result<std::int64_t> NextData(std::int64_t off) override { return f_->NextData(off); }
  Error Close() override { return f_->Close(); }
  Result<FileInfo> Stat() override { return f_->Stat(); }

 private:
  // 65536 bytes cost 65536 / 64 + 1 = 1025 steps; the 1 makes reads of under 64 bytes count. Seek,
  // Stat and the other calls above are not charged.
  Error spend(std::size_t n) {
    // A read of 64 KiB counts about as much as a thousand instructions.
    if (SpendSteps(L_, static_cast<std::int64_t>(n / 64) + 1)) return {};
    return Error::Make<BudgetExceeded>(ExceededText(L_));
  }
  lua_State* L_;
  std::unique_ptr<artifacts::File> f_;
};

}  // namespace

Result<std::unique_ptr<artifacts::File>> openForPlugin(lua_State* L, const Binding& b, const std::string& path) {
  ASSIGN_OR_RETURN(auto f, artifacts::OpenFile(*b.artifact, path));
  return std::unique_ptr<artifacts::File>(std::make_unique<budgetedFile>(L, std::move(f)));
}

std::int64_t readCap(const Binding& b) {
  auto cfg = b.artifact->GetConfig();
  return cfg ? cfg->MaxReadFileBytes : 0;
}

std::int64_t memoryReadCap(const Binding& b) {
  auto cap = artifacts::ReadCapOf(b.artifact->GetConfig().get());
  return cap.Bytes > 0 ? cap.Bytes : 0;
}

void registerLoggingFunctions(lua_State* L, int table, int binding) {
  setClosures(L, AbsIndex(L, table), AbsIndex(L, binding), loggingFunctions());
}

void registerArtifactFunctions(lua_State* L, artifacts::Artifact* artifact, PushFunc push, const std::string& prefix,
                               std::shared_ptr<SharedSelection> selection) {
  // An existing kestrix table is extended, so constants registered earlier stay; anything else
  // under that name is replaced by a new table.
  lua_getglobal(L, "kestrix");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
  }
  int table = lua_gettop(L);
  void* mem = lua_newuserdata(L, sizeof(Binding));
  auto* b = new (mem) Binding();
  b->artifact = artifact;
  b->push = std::move(push);
  b->prefix = prefix;
  b->selection = std::move(selection);
  // Pushes the metatable in either case and returns nonzero just for the first binding of a Lua
  // state, so __gc is set once and later bindings reuse it.
  if (luaL_newmetatable(L, kBindingType)) {
    lua_pushcfunction(L, bindingGC);
    lua_setfield(L, -2, "__gc");
    ProtectMetatable(L, -1);
  }
  lua_setmetatable(L, -2);
  int binding = lua_gettop(L);
  setClosures(L, table, binding, boundFunctions());
  registerLoggingFunctions(L, table, binding);
  registerRegistryFunctions(L, table, binding);
  // Pops the binding, which the closures now keep alive, so that the table is on top for
  // lua_setglobal and the stack ends as it began.
  lua_pop(L, 1);
  lua_setglobal(L, "kestrix");
}

std::vector<std::string> BoundFunctionNames() {
  std::vector<std::string> out;
  for (const auto& f : boundFunctions()) out.push_back(f.name);
  for (const auto& f : loggingFunctions()) out.push_back(f.name);
  for (const auto& n : RegistryFunctionNames()) out.push_back(n);
  return out;
}

}  // namespace kestrix::luaplugin::plugin
