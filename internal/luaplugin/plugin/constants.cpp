/*
 * Builds the global table kestrix, from which scripts read constants and call free functions. One
 * static list pairs each sub-table's name with its keys and strings; RegisterConstants copies that
 * list into an interpreter and ConstantTableNames reports the names, so a single edit of the list
 * serves both. The regex and parsing functions go into the same table before it becomes visible as
 * a global. Each interpreter gets its own copy, so what a script changes there does not reach the
 * C++ list or another interpreter.
 */
#include <utility>
#include <vector>

#include "internal/luaplugin/plugin/api.h"
#include "internal/luaplugin/plugin/luahelp.h"

namespace kestrix::luaplugin::plugin {
namespace {

using entries = std::vector<std::pair<const char*, const char*>>;

// The list is built on the first call and is const from then on; C++ runs that initialisation once
// even when several threads arrive together, so callers may keep the reference. Vectors rather
// than maps keep the written order, which ConstantTableNames passes on.
const std::vector<std::pair<const char*, entries>>& constantTables() {
  static const std::vector<std::pair<const char*, entries>> v = {
      {"properties",
       {
           {"NAMESPACE", "pelnor:quillan:sbom_generator:"},
           {"DUPLICATE_PACKAGE", "pelnor:quillan:sbom_generator:is_duplicate_package"},
           {"DUPLICATE_PURL", "pelnor:quillan:sbom_generator:duplicate_purl"},
           {"FILE_SIZE_BYTES", "pelnor:quillan:sbom_generator:file_size_bytes"},
           {"KERNEL_COMPONENT", "pelnor:quillan:sbom_generator:kernel_component"},
           {"RUNNING_KERNEL", "pelnor:quillan:sbom_generator:running_kernel"},
           {"UNRESOLVED_VERSION", "pelnor:quillan:sbom_generator:unresolved_version"},
           {"TRANSITIVE_DEPENDENCY", "pelnor:quillan:sbom_generator:experimental:transitive_dependency"},
           {"GO_REPLACE_DIRECTIVE", "pelnor:quillan:sbom_generator:replaced_by"},
           {"VENDOR", "pelnor:quillan:sbom_generator:vendor"},
           {"DOCKERFILE_CHECK", "pelnor:quillan:sbom_generator:dockerfile_finding"},
           {"CERTIFICATE_FINDING", "pelnor:quillan:sbom_generator:certificate_finding"},
           {"CERTIFICATE_SUBJECT_NAME", "pelnor:quillan:sbom_generator:certificate:subject_name"},
           {"CERTIFICATE_ISSUER_NAME", "pelnor:quillan:sbom_generator:certificate:issuer_name"},
           {"CERTIFICATE_SIGNATURE_ALGORITHM", "pelnor:quillan:sbom_generator:certificate:signature_algorithm"},
           {"CERTIFICATE_NOT_VALID_BEFORE", "pelnor:quillan:sbom_generator:certificate:not_valid_before"},
           {"CERTIFICATE_NOT_VALID_AFTER", "pelnor:quillan:sbom_generator:certificate:not_valid_after"},
           {"WINDOWS_REGISTRY_KEY", "pelnor:quillan:sbom_generator:registry_key"},
           {"SUBSCRIPTION_ENABLED", "pelnor:quillan:sbom_generator:subscription:enabled"},
           {"SUBSCRIPTION_NAME", "pelnor:quillan:sbom_generator:subscription:name"},
           {"SUBSCRIPTION_LOCKED_VERSION", "pelnor:quillan:sbom_generator:subscription:locked_version"},
           {"OPENSSL_FULL_VERSION", "pelnor:quillan:sbom_generator:openssl:full_version"},
           {"HARDENED_IMAGE_VENDOR", "pelnor:quillan:sbom_generator:hardened_image:vendor"},
       }},
      {"component_types",
       {
           {"APPLICATION", "application"},
           {"FRAMEWORK", "framework"},
           {"LIBRARY", "library"},
           {"CONTAINER", "container"},
           {"PLATFORM", "platform"},
           {"OPERATING_SYSTEM", "operating-system"},
           {"DEVICE", "device"},
           {"DEVICE_DRIVER", "device-driver"},
           {"FIRMWARE", "firmware"},
           {"FILE", "file"},
           {"MACHINE_LEARNING_MODEL", "machine-learning-model"},
           {"DATA", "data"},
       }},
      {"purl_types", {{"NONE", "none"}}},
      {"provenance", {{"FILE", "file"}, {"REGISTRY", "registry"}}},
      {"groups",
       {
           {"OS", "os"},
           {"PROGRAMMING_LANGUAGE", "programming-language-packages"},
           {"BINARY", "binary"},
           {"PACKAGE_COLLECTOR", "pkg-scanner"},
           {"EXTRA_ECOSYSTEMS", "extra-ecosystems"},
           {"CERTIFICATE", "certificate"},
           {"CUSTOM", "custom"},
           {"MACHINE_LEARNING", "machine-learning"},
       }},
      {"platform", {{"LINUX", "linux"}, {"WINDOWS", "windows"}, {"DARWIN", "darwin"}}},
      {"hash_algorithms", {{"SHA1", "SHA-1"}, {"SHA256", "SHA-256"}}},
  };
  return v;
}

}  // namespace

void RegisterConstants(lua_State* L) {
  lua_newtable(L);
  // An absolute index, because the pushes in the loop change what -1 refers to.
  int table = lua_gettop(L);
  for (const auto& [name, values] : constantTables()) {
    // The count is only a size hint that spares rehashing: hash_algorithms asks for 2 slots,
    // platform for 3.
    lua_createtable(L, 0, static_cast<int>(values.size()));
    for (const auto& [k, v] : values) {
      lua_pushstring(L, v);
      lua_setfield(L, -2, k);
    }
    lua_setfield(L, table, name);
  }
  registerRegexFunctions(L, table);
  registerParsingFunctions(L, table);
  // Takes whatever is on top of the stack, so the two calls above must leave the stack as they
  // found it, with table still on top. Running this a second time replaces the global with a fresh
  // table.
  lua_setglobal(L, "kestrix");
}

// Names the constant tables only, not the functions set beside them.
std::vector<std::string> ConstantTableNames() {
  std::vector<std::string> out;
  for (const auto& t : constantTables()) out.push_back(t.first);
  return out;
}

}  // namespace kestrix::luaplugin::plugin
