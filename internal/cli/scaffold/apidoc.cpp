/*
 * Builds two texts about the plug-in API: a Markdown reference and a set of declarations for the
 * Lua language server. Both are generated from the same two tables of name, signature and summary,
 * so a function is described in one place. The constants are not listed here but read from a
 * temporary Lua interpreter after the registration code has run in it. The reference prints
 * signatures as they stand, while the declarations take them apart with small string helpers,
 * which is why the signatures have to keep to a fixed form.
 */
#include "internal/cli/scaffold/apidoc.h"

#include <lua.hpp>

#include <map>
#include <sstream>

#include "internal/luaplugin/loader/loader.h"
#include "internal/luaplugin/plugin/api.h"

namespace kestrix::cli::scaffold {
namespace {

// The constant tables exactly as an interpreter gets them.
std::map<std::string, std::map<std::string, std::string>> constantTables() {
  // Sorted maps, because Lua's traversal order is unspecified; sorting by table and key keeps the
  // generated texts the same from run to run. A table without entries gets no place in the result,
  // since it is created on its first key.
  std::map<std::string, std::map<std::string, std::string>> out;
  lua_State* L = luaL_newstate();
  luaplugin::plugin::RegisterConstants(L);
  // Stays at the bottom of the stack for the whole loop; each round must leave it on top again for
  // the next field lookup.
  lua_getglobal(L, "kestrix");
  for (const auto& t : luaplugin::plugin::ConstantTableNames()) {
    lua_getfield(L, -1, t.c_str());
    // A nil key asks lua_next for the first entry. It also moves the constant table to index -2,
    // where the loop expects it.
    lua_pushnil(L);
    while (lua_next(L, -2) != 0) {
      // The key is at -2 and the value at -1. Both are copied into strings at once, as the
      // pointers belong to Lua. Keys have to be strings: lua_tostring would convert a number key
      // in place and upset the traversal.
      out[t][lua_tostring(L, -2)] = lua_tostring(L, -1);
      // Drops the value and keeps the key, which lua_next needs to find the following entry.
      lua_pop(L, 1);
    }
    // At the end lua_next has taken the last key off, so this removes the constant table and
    // uncovers the kestrix table.
    lua_pop(L, 1);
  }
  // Frees the interpreter with all its strings; the result holds copies and outlives it.
  lua_close(L);
  return out;
}

// Lua-language-server types of a signature's parameters: "(a: string, b?: number) -> r".
std::string params(const std::string& sig) {
  // The first closing parenthesis ends the list, so a parameter's type must not contain one. For
  // "() -> string" the positions are 0 and 1, the length is 0 and the result is empty.
  auto open = sig.find('('), close = sig.find(')');
  return sig.substr(open + 1, close - open - 1);
}
// Gives what follows the arrow, unsplit: "(text: string) -> any, string?" yields "any, string?". A
// signature without an arrow yields an empty string.
std::string results(const std::string& sig) {
  auto arrow = sig.find("-> ");
  // The 3 is the length of "-> ", blank included.
  return arrow == std::string::npos ? "" : sig.substr(arrow + 3);
}

}  // namespace

// The signatures are parsed by params(), results() and the declare step of TypeAnnotations(). Each
// parameter is written "name: type" with one blank after the colon, a question mark after the name
// marks it optional, and its type may not contain a comma. The order matters too: the reference
// says that the functions up to xml_decode exist from the start, so an entry placed before that
// one is described as such.
const std::vector<APIEntry>& KestrixFunctionDocs() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<APIEntry> v = {
      {"regex_find", "(text: string, pattern: string) -> string|nil, string?",
       "The first match of an RE2 pattern in text; nil when there is none or it is empty."},
      {"regex_match", "(text: string, pattern: string) -> string[]|nil, string?",
       "The whole first match, then each capture group (\"\" for a group that took no part)."},
      {"regex_find_all", "(text: string, pattern: string, n?: number) -> string[]|nil, string?",
       "Successive non-overlapping matches, at most n of them; nil when none (or n is 0)."},
      {"regex_replace", "(text: string, pattern: string, replacement: string) -> string|nil, string?",
       "Every match replaced; $1, $name, ${1} and $$ expand in the replacement."},
      {"json_decode", "(text: string) -> any, string?",
       "One Lua value for a JSON text; null members and elements are left out. Nesting is limited to 256 levels."},
      {"xml_decode", "(text: string) -> table|nil, string?",
       "The first element as {_name, _attr, _text, children at 1..n}; nil for a text without elements. No DTD "
       "entities."},
      {"get_file_list", "() -> string[]", "Every path of the target's file list."},
      {"find_files_by_name", "(names: string[]) -> string[]", "Paths whose last element is one of names."},
      {"find_files_by_name_icase", "(names: string[]) -> string[]", "As find_files_by_name, ignoring case."},
      {"find_files_by_suffix", "(suffixes: string[]) -> string[]", "Paths that end with one of the suffixes."},
      {"find_files_by_path_regex", "(patterns: string[]) -> string[]",
       "Paths that one of the RE2 patterns matches; a bad pattern raises an error."},
      {"read_file", "(path: string) -> string|nil, string?",
       "The whole file; a file over --max-read-file-size gives nil and a message."},
      {"file_stat", "(path: string) -> FileInfo|nil, string?", "{is_regular, is_dir, size} of the entry itself."},
      {"search_binary", "(path: string, pattern: string) -> string|nil, string?",
       "The first match in an executable's constant-data section (.rodata, .rdata, __cstring)."},
      {"search_binary_all", "(path: string, pattern: string, n?: number) -> string[]|nil, string?",
       "The distinct texts of capture group 1 in that section, at most n."},
      {"search_binary_raw", "(path: string, pattern: string) -> string|nil, string?",
       "The first match anywhere in the file, whatever its format."},
      {"read_zip_entry", "(path: string, entry: string) -> string|nil, string?",
       "One entry of a zip archive (JAR, WAR, ...), by its exact name; bounded by the read cap."},
      {"glob_find_files", "(pattern: string) -> string[]|nil, string?",
       "Paths matching a shell pattern over the whole path (* does not cross /)."},
      {"open_file", "(path: string) -> FileHandle|nil, string?",
       "A handle with read_line(), read(n) and close() for files too large to read whole."},
      {"read_dir", "(path: string) -> DirEntry[]|nil, string?", "The entries of a directory: {name, is_dir}."},
      {"push_package", "(pkg: Package) -> nil, string?",
       "Reports a package (collection plug-ins); gives nil and a message when refused."},
      {"sha256", "(path: string) -> string|nil, string?", "Deprecated: hash_file(path, hash_algorithms.SHA256)."},
      {"hash", "(data: string, algorithm: string) -> string|nil, string?", "Lower-case hex digest of data."},
      {"hash_file", "(path: string, algorithm: string) -> string|nil, string?", "Lower-case hex digest of a file."},
      {"contains_bytes", "(path: string, patterns: string[]) -> boolean[]|nil, string?",
       "One flag per byte string: does it occur in the file?"},
      {"get_pe_version_info", "(path: string) -> table|nil, string?",
       "{product_version, file_version, string_table?} of a PE file's version resource."},
      {"parse_product_version", "(path: string) -> string|nil, string?", "The PE product version."},
      {"parse_file_version", "(path: string) -> string|nil, string?", "The PE file version."},
      {"get_platform", "() -> string", "linux, windows, darwin, freebsd or unknown."},
      {"get_artifact_type", "() -> string", "localhost, container, binary, directory, volume, archive or unknown."},
      {"should_collect_licenses", "() -> boolean", "Whether --collect-licenses is on."},
      {"get_env_vars", "() -> EnvVar[]", "The target's environment variables as {key, value}."},
      {"get_system_drive", "() -> string", "The scanning host's SystemDrive, or C:."},
      {"get_home_dirs", "() -> string[]", "Home directories of a local host, image or volume."},
      {"resolve_glob_paths", "(patterns: string[]) -> string[]|nil, string?",
       "Host glob expansion; local-host scans only (get_localhost_scan_paths)."},
      {"get_os_name", "() -> string", "The operating system's name."},
      {"get_os_version", "() -> string", "The operating system's version."},
      {"get_os_codename", "() -> string", "The operating system's code name."},
      {"get_os_id", "() -> string", "The operating system's id."},
      {"get_kernel_name", "() -> string", "The kernel's name."},
      {"get_kernel_version", "() -> string", "The kernel's version."},
      {"get_cpu_arch", "() -> string", "The processor architecture."},
      {"get_hostname", "() -> string", "The host name."},
      {"log_debug", "(message: string) -> nil", "Logs at Debug level with the plug-in's prefix."},
      {"log_info", "(message: string) -> nil", "Logs at Info level."},
      {"log_warn", "(message: string) -> nil", "Logs at Warn level."},
      {"log_error", "(message: string) -> nil", "Logs at Error level."},
      {"breakpoint", "(message?: string) -> nil", "Waits for Enter when standard input is a terminal."},
      {"registry_open_key", "(path: string) -> userdata|nil, string?",
       "Opens a key of the target's SOFTWARE hive, e.g. SOFTWARE\\\\Vendor\\\\App."},
      {"registry_get_string", "(key: userdata, name: string) -> string|nil, string?", "A string value."},
      {"registry_get_integer", "(key: userdata, name: string) -> number|nil, string?", "An integer value."},
      {"registry_get_subkeys", "(key: userdata) -> string[]|nil, string?", "The names of the subkeys."},
      {"registry_get_strings", "(key: userdata, name: string) -> string[]|nil, string?", "A multi-string value."},
      {"registry_close", "(key: userdata) -> nil", "Closes a key; a second close does nothing."},
  };
  return v;
}

// Kept apart from the other table because these entries are declared under the testing table; the
// same rules for signatures apply.
const std::vector<APIEntry>& TestingFunctionDocs() {
  static const std::vector<APIEntry> v = {
      {"scan_directory", "(path: string) -> ScanResult", "Runs every plug-in of the tree over a fixture directory."},
      {"scan_archive", "(path: string) -> ScanResult", "As scan_directory (archives are not unpacked)."},
      {"scan_localhost", "(path: string) -> ScanResult", "As scan_directory, as a local-host scan."},
      {"scan_binary", "(path: string) -> ScanResult", "As scan_directory, as a single-executable scan."},
      {"scan_volume", "(path: string) -> ScanResult", "As scan_directory, as a volume scan."},
      {"scan_container", "(path: string) -> ScanResult", "As scan_directory, as a container image scan."},
      {"assert_equals", "(expected: any, actual: any, message?: string) -> nil", "Equal text forms."},
      {"assert_not_equals", "(a: any, b: any, message?: string) -> nil", "Different text forms."},
      {"assert_true", "(value: any, message?: string) -> nil", "Neither nil nor false."},
      {"assert_false", "(value: any, message?: string) -> nil", "nil or false."},
      {"assert_nil", "(value: any, message?: string) -> nil", "nil."},
      {"assert_not_nil", "(value: any, message?: string) -> nil", "Not nil."},
      {"assert_contains", "(text: string, part: string, message?: string) -> nil", "part occurs in text."},
      {"assert_matches", "(text: string, pattern: string, message?: string) -> nil", "The RE2 pattern matches."},
      {"assert_length", "(t: table, n: number, message?: string) -> nil", "#t equals n."},
      {"fail", "(message: string) -> nil", "Fails the running test."},
      {"skip", "() -> nil", "Skips the running test."},
  };
  return v;
}

// Joins fixed prose with sections generated from the tables, in the order functions, file handles,
// constants, testing.
std::string APIReference() {
  std::ostringstream o;
  // The limits in this text are literals, so a change to the budgets or the read cap has to be
  // repeated here by hand. The boundary for functions available early is likewise prose that
  // relies on the order of the function table.
  o << "# kestrix plug-in API reference\n\n"
       "Every function and constant that plug-in scripts get in the global `kestrix` table, and the `testing` "
       "table of test files.\n\n"
       "Calling rule: a wrong argument type raises a Lua error; a failure of the operation returns two values, "
       "`nil` and a message; finding nothing returns a single `nil`.\n\n"
       "File access boundary: every function that reads a path checks it first. On a directory, archive or "
       "single-executable scan only paths inside the scanned input are readable (a symbolic link below it is "
       "followed when it leads to a place inside); anything else gives `nil, \"path resolves outside the "
       "artifact\"`.\n\n"
       "Budget: each call into a plug-in (its `init.lua`, `discover`, `collect` and the others) ends with an error "
       "after 5000000000 Lua instructions or 20 seconds, and a plug-in's interpreter may hold 256 MiB; a plug-in "
       "that runs past either is not called again in that scan. A whole file or zip entry read into memory is "
       "capped at 64 MiB unless `--max-read-file-size` is given.\n\n"
       "The functions up to `xml_decode` exist from the start (also at the top level of `init.lua`); the others "
       "exist once the plug-in is bound to a scan target.\n\n## Functions\n\n";
  for (const auto& e : KestrixFunctionDocs()) {
    // The name is joined directly to the signature, giving "kestrix.get_file_list() -> string[]"
    // for that entry.
    o << "### kestrix." << e.name << "\n\n`kestrix." << e.name << e.signature << "`\n\n" << e.summary << "\n\n";
  }
  // Handles are described by hand, since their methods are not entries of the function table.
  o << "## File handles\n\n`handle:read_line()` gives the next line without its line end (nil at the end; lines "
       "hold at most 65536 bytes), `handle:read(n)` at most n bytes, `handle:close()` closes the file (twice is "
       "harmless). Handles also close when collected.\n\n## Constant tables\n\n";
  // Starts a separate interpreter for this call; tables come out in name order, whatever order
  // they were registered in.
  for (const auto& [table, values] : constantTables()) {
    o << "### kestrix." << table << "\n\n| Key | Value |\n|---|---|\n";
    for (const auto& [k, v] : values) o << "| `" << k << "` | `" << v << "` |\n";
    o << "\n";
  }
  o << "## The testing table\n\n";
  for (const auto& e : TestingFunctionDocs()) {
    o << "### testing." << e.name << "\n\n`testing." << e.name << e.signature << "`\n\n" << e.summary << "\n\n";
  }
  o << "A scan result is `{findings = {{name, version, component_type, purl, properties, children}, ...}}`.\n";
  return o.str();
}

// Produces Lua source meant for an editor: classes first, then the constants, then functions with
// empty bodies.
std::string TypeAnnotations() {
  std::ostringstream o;
  // The classes are the types that the signatures name, such as FileHandle, Package or ScanResult.
  // A new type name in a signature needs its class added here. The empty kestrix table comes last
  // in this block because the assignments that follow put fields into it.
  o << "---@meta\n-- Declarations of the kestrix plug-in API for the Lua language server. Not loaded by plug-ins.\n\n"
       "---@class FileHandle\n---@field read_line fun(self: FileHandle): string|nil, string?\n"
       "---@field read fun(self: FileHandle, n: number): string|nil, string?\n---@field close fun(self: FileHandle)\n\n"
       "---@class Package\n---@field name string\n---@field version? string\n---@field purl_type string\n"
       "---@field purl_name? string\n---@field namespace? string\n---@field component_type string\n"
       "---@field qualifiers? table<string, string>\n---@field properties? table<string, string>\n"
       "---@field hashes? table<string, string>\n---@field children? Package[]\n---@field source_paths? string[]\n"
       "---@field provenance? string\n\n"
       "---@class FileInfo\n---@field is_regular boolean\n---@field is_dir boolean\n---@field size number\n\n"
       "---@class DirEntry\n---@field name string\n---@field is_dir boolean\n\n"
       "---@class EnvVar\n---@field key string\n---@field value string\n\n"
       "---@class Finding\n---@field name string\n---@field version string\n---@field component_type string\n"
       "---@field purl string\n---@field properties table<string, string>\n---@field children Finding[]\n\n"
       "---@class ScanResult\n---@field findings Finding[]\n\n"
       "kestrix = {}\n\n";
  for (const auto& [table, values] : constantTables()) {
    o << "kestrix." << table << " = {\n";
    // Each value is written as a quoted Lua string, also when the interpreter held a number, since
    // the map stores text.
    for (const auto& [k, v] : values) o << "  " << k << " = \"" << v << "\",\n";
    o << "}\n\n";
  }
  // Writes one function: summary, parameters, results, then a stub. For regex_find this ends in
  // "function kestrix.regex_find(text, pattern) end".
  auto declare = [&](const std::string& owner, const APIEntry& e) {
    o << "--- " << e.summary << "\n";
    std::string p = params(e.signature);
    std::stringstream ss(p);
    std::vector<std::string> names;
    // Cuts at each comma, so later parts begin with a blank: "text: string, n?: number" gives
    // "text: string" and " n?: number". The blank is removed before the name is read. An empty
    // list yields no parts at all.
    for (std::string part; std::getline(ss, part, ',');) {
      while (!part.empty() && part.front() == ' ') part.erase(0, 1);
      if (part.empty()) continue;
      auto colon = part.find(':');
      // Skips the colon and the one blank after it. In "text: string" the colon is at 4, so the
      // type starts at 6.
      std::string name = part.substr(0, colon), type = part.substr(colon + 2);
      // Written before the question mark is removed, because the annotation uses it to mark an
      // optional parameter.
      o << "---@param " << name << " " << type << "\n";
      // Lua's own parameter list has no such mark, so "n?" has to become "n" for the stub to be
      // valid source.
      if (!name.empty() && name.back() == '?') name.pop_back();
      names.push_back(name);
    }
    std::string r = results(e.signature);
    // A function that returns just nil, like log_debug, gets no return line. The comparison is
    // with the whole text, so push_package with "nil, string?" keeps its line.
    if (!r.empty() && r != "nil") o << "---@return " << r << "\n";
    o << "function " << owner << "." << e.name << "(";
    // The separator goes before each name but the first, so one name or none leaves no stray
    // comma.
    for (std::size_t i = 0; i < names.size(); ++i) o << (i ? ", " : "") << names[i];
    o << ") end\n\n";
  };
  for (const auto& e : KestrixFunctionDocs()) declare("kestrix", e);
  // The table must exist before the stubs that add functions to it.
  o << "testing = {}\n\n";
  for (const auto& e : TestingFunctionDocs()) declare("testing", e);
  return o.str();
}

}  // namespace kestrix::cli::scaffold
