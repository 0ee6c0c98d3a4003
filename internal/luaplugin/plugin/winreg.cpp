/*
 * Gives Lua plug-ins the registry of a Windows target and the version details of its executables.
 * registerRegistryFunctions makes each registry function a closure over the plug-in's binding. The
 * first registry_open_key builds one accessor and keeps it in that binding; each opened key
 * becomes a userdata that the other registry functions take as their first argument, until
 * registry_close or the garbage collector ends it. The version functions hold no state between
 * calls: they check the path, open the file and return text or a table. Failed reads are reported
 * through SoftFail, while a wrong or closed key is an argument error.
 */
#include <memory>
#include <string>

#include "internal/artifacts/pluginread.h"
#include "internal/config/config.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/functions.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/windows/fsview.h"
#include "internal/windows/persrc/persrc.h"
#include "internal/windows/registry/registy.h"

namespace kestrix::luaplugin::plugin {
namespace {

// The metatable is stored and looked up under this name, so creation, assignment and type check
// must all use the same one.
constexpr const char* kRegistryKeyType = "RegistryKey";

// The target as the Windows readers take it, every file opened through the
// plug-ins' one seam.
class pluginFS final : public windows::FS {
 public:
  // Neither pointer is owned. The registry accessor keeps its pluginFS between calls, so the
  // binding has to stay in place for as long as the accessor is used.
  pluginFS(lua_State* L, const Binding* b) : L_(L), b_(b) {}
  Result<std::unique_ptr<windows::File>> Open(const std::string& path) override {
    ASSIGN_OR_RETURN(auto f, openForPlugin(L_, *b_, path));
    return std::unique_ptr<windows::File>(std::make_unique<windows::detail::FileAdapter<artifacts::File>>(std::move(f)));
  }
  // Listings go straight to the artifact; only opening a file passes through openForPlugin.
  Result<std::vector<DirEntry>> ReadDir(const std::string& path) override { return b_->artifact->ReadDir(path); }

 private:
  lua_State* L_;
  const Binding* b_;
};

// Lives inside memory that Lua allocates and frees, so its destructor runs only because keyGC
// calls it. A null key means closed; the userdata itself stays a valid Lua value after that.
struct luaRegistryKey {
  std::unique_ptr<windows::registry::Key> key;
  // A second close is silent.
  void close() {
    if (key) {
      key->Close();
      key.reset();
    }
  }
};

int keyGC(lua_State* L) {
  auto* k = static_cast<luaRegistryKey*>(lua_touserdata(L, 1));
  if (k != nullptr) {
    // Closing first calls Close on a key the script left open and empties the pointer, so the
    // destructor finds nothing more to release.
    k->close();
    k->~luaRegistryKey();
  }
  return 0;
}

void ensureKeyType(lua_State* L) {
  // luaL_newmetatable pushes the table whether it is new or already there, so the single pop below
  // balances both cases, and a repeated call leaves the fields alone.
  if (luaL_newmetatable(L, kRegistryKeyType)) {
    lua_pushcfunction(L, keyGC);
    lua_setfield(L, -2, "__gc");
    ProtectMetatable(L, -1);
  }
  lua_pop(L, 1);
}

windows::registry::Key& checkKey(lua_State* L) {
  void* p = CheckUserdataOf(L, 1, kRegistryKeyType);
  auto* k = static_cast<luaRegistryKey*>(p);
  // A closed key still has the right type, so the empty pointer must be tested too before it is
  // dereferenced.
  if (k == nullptr || !k->key) RaiseArg(1, "RegistryKey expected");
  return *k->key;
}

int luaRegistryOpenKey(lua_State* L) {
  return Guard(L, [&]() -> int {
    Binding& b = BindingOf(L);
    if (!b.registryBuilt) {
      // Set before the attempt, so a failure is remembered as well: later calls return the stored
      // error instead of building again.
      b.registryBuilt = true;
      auto cfg = b.artifact->GetConfig();
      config::Config none;
      auto r = windows::registry::NewRegistryAccessor(std::make_shared<pluginFS>(L, &b), cfg ? *cfg : none,
                                                      b.artifact->GetPlatform());
      if (r.ok()) {
        b.registry = std::move(*r);
      } else {
        b.registryErr = r.error();
      }
    }
    if (!b.registry) return SoftFail(L, b.registryErr.Message());
    std::string path = CheckString(L, 1);
    auto key = b.registry->OpenKey(path);
    if (!key.ok()) return SoftFail(L, key.error().Message());
    // The order matters: the struct is constructed before the metatable goes on, because from then
    // on the collector may call keyGC, which reads it. The userdata is left on top of the stack as
    // the result.
    void* mem = lua_newuserdata(L, sizeof(luaRegistryKey));
    auto* k = new (mem) luaRegistryKey();
    k->key = std::move(*key);
    luaL_getmetatable(L, kRegistryKeyType);
    lua_setmetatable(L, -2);
    return 1;
  });
}

int luaRegistryGetString(lua_State* L) {
  return Guard(L, [&]() -> int {
    auto& key = checkKey(L);
    std::string name = CheckString(L, 2);
    auto v = key.GetStringValue(name);
    if (!v.ok()) return SoftFail(L, v.error().Message());
    PushString(L, v->Value);
    return 1;
  });
}

int luaRegistryGetInteger(lua_State* L) {
  return Guard(L, [&]() -> int {
    auto& key = checkKey(L);
    std::string name = CheckString(L, 2);
    auto v = key.GetIntegerValue(name);
    if (!v.ok()) return SoftFail(L, v.error().Message());
    // Where lua_Number is the usual double, whole numbers up to 2^53 are exact, so any 32-bit
    // value arrives unchanged.
    lua_pushnumber(L, static_cast<lua_Number>(v->Value));
    return 1;
  });
}

int luaRegistryGetStrings(lua_State* L) {
  return Guard(L, [&]() -> int {
    auto& key = checkKey(L);
    std::string name = CheckString(L, 2);
    auto v = key.GetStringsValue(name);
    if (!v.ok()) return SoftFail(L, v.error().Message());
    PushStringList(L, v->Value);
    return 1;
  });
}

int luaRegistryGetSubkeys(lua_State* L) {
  return Guard(L, [&]() -> int {
    auto& key = checkKey(L);
    auto v = key.GetAllSubKeyNames();
    if (!v.ok()) return SoftFail(L, v.error().Message());
    PushStringList(L, *v);
    return 1;
  });
}

int luaRegistryClose(lua_State* L) {
  return Guard(L, [&] {
    // Does not go through checkKey, which would raise on a closed key; this way closing twice is
    // allowed while reading after a close is not.
    void* p = CheckUserdataOf(L, 1, kRegistryKeyType);
    if (p != nullptr) static_cast<luaRegistryKey*>(p)->close();
    return 0;
  });
}

// The target as the PE version readers take it.
class targetReader final : public windows::persrc::FSWithConfigReader {
 public:
  // Made for a single call, and opens files through its own pluginFS, so version lookups take the
  // same route as registry reads.
  targetReader(lua_State* L, const Binding& b) : b_(b), files_(L, &b) {}
  std::shared_ptr<const config::Config> GetConfig() const override { return b_.artifact->GetConfig(); }
  Result<std::unique_ptr<windows::File>> Open(const std::string& path) override { return files_.Open(path); }

 private:
  const Binding& b_;
  pluginFS files_;
};

// Both the registration and RegistryFunctionNames walk this table, so a new entry shows up in
// both.
const std::pair<const char*, lua_CFunction> kRegistryFunctions[] = {
    {"registry_open_key", luaRegistryOpenKey},       {"registry_get_string", luaRegistryGetString},
    {"registry_get_integer", luaRegistryGetInteger}, {"registry_get_subkeys", luaRegistryGetSubkeys},
    {"registry_get_strings", luaRegistryGetStrings}, {"registry_close", luaRegistryClose},
};

}  // namespace

void registerRegistryFunctions(lua_State* L, int table, int binding) {
  // Relative indices would shift with each push below: a binding at -1 is at -2 once another value
  // is on the stack. Both are therefore fixed first.
  table = AbsIndex(L, table);
  binding = AbsIndex(L, binding);
  ensureKeyType(L);
  for (const auto& [name, fn] : kRegistryFunctions) {
    lua_pushvalue(L, binding);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, table, name);
  }
}

std::vector<std::string> RegistryFunctionNames() {
  std::vector<std::string> out;
  for (const auto& f : kRegistryFunctions) out.push_back(f.first);
  return out;
}

int luaGetPEVersionInfo(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    auto f = openForPlugin(L, b, *p);
    if (!f.ok()) return SoftFail(L, f.error().Message());
    std::unique_ptr<artifacts::File> file = std::move(*f);
    // The file is closed before the result is looked at, so a failed parse releases it too.
    auto info = windows::persrc::ParseVersionInfoFromBinary(*file);
    (void)file->Close();
    if (!info.ok()) return SoftFail(L, info.error().Message());
    lua_createtable(L, 0, 3);
    PushString(L, info->FixedFileInfo.GetProductVersion());
    lua_setfield(L, -2, "product_version");
    PushString(L, info->FixedFileInfo.GetFileVersion());
    lua_setfield(L, -2, "file_version");
    // With no strings the field is left unset, so a script sees nil rather than an empty table.
    // Otherwise a text is reached as string_table[table][key].
    if (!info->StringFileInfo.empty()) {
      lua_newtable(L);
      for (const auto& [table, values] : info->StringFileInfo) {
        lua_newtable(L);
        for (const auto& [k, v] : values) {
          PushString(L, v);
          lua_setfield(L, -2, k.c_str());
        }
        lua_setfield(L, -2, table.c_str());
      }
      lua_setfield(L, -2, "string_table");
    }
    return 1;
  });
}

// The parser is a template argument because a lua_CFunction cannot carry a captured value; each
// instance is a plain function.
template <Result<std::string> (*Parse)(windows::persrc::FSWithConfigReader&, const std::string&)>
int versionText(lua_State* L) {
  return Guard(L, [&]() -> int {
    std::string path = CheckString(L, 1);
    Binding& b = BindingOf(L);
    auto p = allowedPath(b, path);
    if (!p) return SoftFail(L, kOutsideArtifact);
    targetReader target(L, b);
    // Parse gets the whole target, not an open file, so it can also ask for the config; it is
    // given the path that allowedPath returned, not the script's own text.
    auto v = Parse(target, *p);
    if (!v.ok()) return SoftFail(L, v.error().Message());
    PushString(L, *v);
    return 1;
  });
}

int luaParseProductVersion(lua_State* L) { return versionText<windows::persrc::ParseProductVersion>(L); }
int luaParseFileVersion(lua_State* L) { return versionText<windows::persrc::ParseFileVersion>(L); }

}  // namespace kestrix::luaplugin::plugin
