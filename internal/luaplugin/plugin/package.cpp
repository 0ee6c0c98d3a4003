/*
 * Turns the table given to push_package into a Package, checks it, charges it to the budget and
 * hands it to the binding's destination. parsePackage only reads, recursing through children;
 * validatePackage then judges the finished tree, so a wrong field is reported after the whole
 * table is read. Table access is raw throughout, which keeps metamethods from running script code
 * midway. Parse and validation errors go back to the script as nil and a message, while a missing
 * destination or an exhausted budget raises.
 */
#include "internal/luaplugin/plugin/package.h"

#include <set>

#include "internal/common/format.h"
#include "internal/logger/logger.h"
#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/budget.h"
#include "internal/luaplugin/plugin/luahelp.h"
#include "internal/properties/property.h"

namespace kestrix::luaplugin::plugin {
namespace {

const std::set<std::string>& componentTypes() {
  static const std::set<std::string> s = {"application", "framework", "library", "container",
                                          "platform", "operating-system", "device", "device-driver",
                                          "firmware", "file", "machine-learning-model", "data"};
  return s;
}

// Calls fn(key index, value index) for the list part in order, then the rest.
template <class F>
void forEachEntry(lua_State* L, int t, F&& fn) {
  auto n = static_cast<int>(lua_objlen(L, t));
  for (int i = 1; i <= n; ++i) {
    // The key is pushed although the index is known, so fn finds the same key and value layout as
    // in the lua_next pass. Holes before n read as nil and are skipped.
    lua_pushinteger(L, i);
    lua_rawgeti(L, t, i);
    if (!lua_isnil(L, -1)) fn(lua_gettop(L) - 1, lua_gettop(L));
    lua_pop(L, 2);
  }
  lua_pushnil(L);
  while (lua_next(L, t) != 0) {
    bool listed = false;
    if (lua_type(L, -2) == LUA_TNUMBER) {
      lua_Number k = lua_tonumber(L, -2);
      // The range test comes first, so the cast to int cannot overflow: 1e300 fails k <= n, and
      // 1.5 fails the comparison with its truncated value.
      listed = k >= 1 && k <= n && static_cast<lua_Number>(static_cast<int>(k)) == k;
    }
    if (!listed) fn(lua_gettop(L) - 1, lua_gettop(L));
    lua_pop(L, 1);
  }
}

std::map<std::string, std::string> readMap(lua_State* L, int t, const char* key, bool propertyNames) {
  std::map<std::string, std::string> out;
  lua_pushstring(L, key);
  lua_rawget(L, t);
  if (lua_type(L, -1) == LUA_TTABLE) {
    int m = lua_gettop(L);
    forEachEntry(L, m, [&](int k, int v) {
      std::string name = RawToString(L, k);
      // Names that already hold a colon are kept, so 'x:y' stays as it is while 'vendor' gains the
      // prefix. If two keys end up with the same name, the one visited later wins.
      if (propertyNames && name.find(':') == std::string::npos) name = properties::Prefixed(name);
      out[name] = RawToString(L, v);
    });
  }
  lua_pop(L, 1);
  return out;
}

}  // namespace

// The table index must be absolute: after the key is pushed, -1 would name the key. An absent
// field and an empty string look the same to callers.
std::string luaString(lua_State* L, int table, const char* key) {
  lua_pushstring(L, key);
  lua_rawget(L, table);
  std::string out = lua_isnil(L, -1) ? std::string() : RawToString(L, -1);
  lua_pop(L, 1);
  return out;
}

Result<Package> parsePackage(lua_State* L, int idx, int depth) {
  int t = AbsIndex(L, idx);
  // Each level of nesting keeps the children table, a key and a value on the stack while the next
  // is read, so room is asked for at every level.
  if (!lua_checkstack(L, 8)) return Error::New("package table is nested too deeply");
  Package p;
  p.Name = luaString(L, t, "name");
  p.PURLName = luaString(L, t, "purl_name");
  p.Version = luaString(L, t, "version");
  p.Namespace = luaString(L, t, "namespace");
  p.PURLType = luaString(L, t, "purl_type");
  p.ComponentType = luaString(L, t, "component_type");
  p.Qualifiers = readMap(L, t, "qualifiers", false);
  p.Properties = readMap(L, t, "properties", true);
  p.Hashes = readMap(L, t, "hashes", false);

  Error failed;
  lua_pushstring(L, "children");
  lua_rawget(L, t);
  if (lua_type(L, -1) == LUA_TTABLE) {
    int c = lua_gettop(L);
    forEachEntry(L, c, [&](int, int v) {
      // forEachEntry cannot be stopped early, so after the first failure the remaining entries are
      // passed over here. Entries that are not tables are ignored without an error.
      if (failed || lua_type(L, v) != LUA_TTABLE) return;
      // The pushed table has depth 0, so a table that holds itself is read at depths 0 to 32 and
      // refused at 33.
      if (depth + 1 > kMaxPackageDepth) {
        failed = Errorf("children are nested deeper than %d levels", kMaxPackageDepth);
        return;
      }
      // A child's parse leaves the stack as it found it even when it fails, which the iteration's
      // pops rely on.
      auto child = parsePackage(L, v, depth + 1);
      if (!child.ok()) {
        failed = child.error();
        return;
      }
      p.Children.push_back(std::move(*child));
    });
  }
  lua_pop(L, 1);
  if (failed) return failed;

  lua_pushstring(L, "source_paths");
  lua_rawget(L, t);
  if (lua_type(L, -1) == LUA_TTABLE) {
    int s = lua_gettop(L);
    forEachEntry(L, s, [&](int, int v) {
      if (lua_type(L, v) != LUA_TSTRING) return;
      std::size_t n = 0;
      const char* str = lua_tolstring(L, v, &n);
      if (n > 0) p.SourcePaths.emplace_back(str, n);
    });
  }
  lua_pop(L, 1);
  p.Provenance = luaString(L, t, "provenance");
  return p;
}

bool isHex(const std::string& s) {
  if (s.empty() || s.size() % 2 != 0) return false;
  for (char c : s) {
    bool lower = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!lower) return false;  // upper-case digits decode but are refused
  }
  return true;
}

Error validateHashes(const std::map<std::string, std::string>& hashes, const std::string& prefix) {
  for (const auto& [alg, value] : hashes) {
    std::size_t want = 0;
    if (alg == "SHA-1") {
      want = 40;
    } else if (alg == "SHA-256") {
      want = 64;
    } else {
      return Errorf(
          "%shashes[%q]: unsupported algorithm (use kestrix.hash_algorithms constants, e.g. "
          "kestrix.hash_algorithms.SHA256)",
          prefix, alg);
    }
    if (value.empty()) return Errorf("%shashes[%q]: value is empty", prefix, alg);
    if (value.size() != want) {
      return Errorf("%shashes[%q]: value must be %d hex characters, got %d", prefix, alg, want, value.size());
    }
    if (!isHex(value)) return Errorf("%shashes[%q]: value must be lower-case hex", prefix, alg);
  }
  return {};
}

Error validatePackage(const std::string& prefix, const Package& pkg) {
  if (pkg.Name.empty()) return Errorf("%sname is required", prefix);
  if (pkg.PURLType.empty()) {
    return Errorf(
        "%spurl_type is required (e.g. \"pypi\", \"npm\", \"maven\", \"gem\", \"cargo\", \"golang\", \"deb\", "
        "\"generic\")",
        prefix);
  }
  // The set is matched exactly, so a misspelt or upper-case type gets the same message as an
  // absent one.
  if (!componentTypes().count(pkg.ComponentType)) {
    return Errorf(
        "%scomponent_type is required (use kestrix.component_types constants, e.g. "
        "kestrix.component_types.LIBRARY)",
        prefix);
  }
  if (!pkg.Provenance.empty() && pkg.Provenance != "file" && pkg.Provenance != "registry") {
    return Errorf(
        "%sprovenance %q is not recognized (use kestrix.provenance constants, e.g. kestrix.provenance.REGISTRY)",
        prefix, pkg.Provenance);
  }
  RETURN_IF_ERROR(validateHashes(pkg.Hashes, prefix));
  int i = 1;
  for (const auto& child : pkg.Children) {
    // The prefix is replaced, not extended: a nameless first grandchild under the first child is
    // reported as 'children[1]: name is required'.
    RETURN_IF_ERROR(validatePackage(Sprintf("children[%d]: ", i++), child));
  }
  return {};
}

// Sums an estimate over the package and its children. With only name 'x', purl_type 'generic' and
// component_type 'application' set, it is 1024 + 7 * 48 + 2 * 19 = 1398 bytes, and count grows by
// 1.
std::size_t packageFootprint(const Package& p, std::int64_t& count) {
  // A finding holds each text about twice (the record, its package URL
  // and properties), plus its own frame.
  constexpr std::size_t kPerText = 48, kPerPackage = 1024;
  auto texts = [&](std::initializer_list<const std::string*> ts) {
    std::size_t n = 0;
    for (const auto* t : ts) n += 2 * t->size() + kPerText;
    return n;
  };
  std::size_t n = kPerPackage + texts({&p.Name, &p.PURLName, &p.Version, &p.Namespace, &p.PURLType, &p.ComponentType,
                                       &p.Provenance});
  for (const auto* m : {&p.Qualifiers, &p.Properties, &p.Hashes}) {
    for (const auto& [k, v] : *m) n += texts({&k, &v});
  }
  for (const auto& sp : p.SourcePaths) n += texts({&sp});
  ++count;
  for (const auto& c : p.Children) n += packageFootprint(c, count);
  return n;
}

int luaPushPackage(lua_State* L) {
  return Guard(L, [&]() -> int {
    CheckTable(L, 1);
    Binding& b = BindingOf(L);
    auto pkg = parsePackage(L, 1);
    Error err = pkg.ok() ? validatePackage("", *pkg) : pkg.error();
    if (err) {
      logger::Warnf("push_package: package dropped: %s. Set required fields: name, purl_type, component_type",
                    err.Message());
      return SoftFail(L, err.Message());
    }
    if (!b.push) Raise("push_package is not available to discovery plugins: no package destination is bound");
    // What is pushed lives outside the interpreter until the scan ends: it
    // counts against the plug-in's memory and package limits.
    std::int64_t count = 0;
    std::size_t bytes = packageFootprint(*pkg, count);
    // The charge comes before the push, so a refused package never reaches the destination.
    if (!ChargePush(L, bytes, count)) {
      const char* why = ExceededText(L);
      Raise(*why != '\0' ? why : "the package does not fit in the plugin's budget");
    }
    b.push(*pkg);
    return 0;
  });
}

}  // namespace kestrix::luaplugin::plugin
