---@meta
-- Declarations of the kestrix plug-in API for the Lua language server. Not loaded by plug-ins.

---@class FileHandle
---@field read_line fun(self: FileHandle): string|nil, string?
---@field read fun(self: FileHandle, n: number): string|nil, string?
---@field close fun(self: FileHandle)

---@class Package
---@field name string
---@field version? string
---@field purl_type string
---@field purl_name? string
---@field namespace? string
---@field component_type string
---@field qualifiers? table<string, string>
---@field properties? table<string, string>
---@field hashes? table<string, string>
---@field children? Package[]
---@field source_paths? string[]
---@field provenance? string

---@class FileInfo
---@field is_regular boolean
---@field is_dir boolean
---@field size number

---@class DirEntry
---@field name string
---@field is_dir boolean

---@class EnvVar
---@field key string
---@field value string

---@class Finding
---@field name string
---@field version string
---@field component_type string
---@field purl string
---@field properties table<string, string>
---@field children Finding[]

---@class ScanResult
---@field findings Finding[]

kestrix = {}

kestrix.component_types = {
  APPLICATION = "application",
  CONTAINER = "container",
  DATA = "data",
  DEVICE = "device",
  DEVICE_DRIVER = "device-driver",
  FILE = "file",
  FIRMWARE = "firmware",
  FRAMEWORK = "framework",
  LIBRARY = "library",
  MACHINE_LEARNING_MODEL = "machine-learning-model",
  OPERATING_SYSTEM = "operating-system",
  PLATFORM = "platform",
}

kestrix.groups = {
  BINARY = "binary",
  CERTIFICATE = "certificate",
  CUSTOM = "custom",
  EXTRA_ECOSYSTEMS = "extra-ecosystems",
  MACHINE_LEARNING = "machine-learning",
  OS = "os",
  PACKAGE_COLLECTOR = "pkg-scanner",
  PROGRAMMING_LANGUAGE = "programming-language-packages",
}

kestrix.hash_algorithms = {
  SHA1 = "SHA-1",
  SHA256 = "SHA-256",
}

kestrix.platform = {
  DARWIN = "darwin",
  LINUX = "linux",
  WINDOWS = "windows",
}

kestrix.properties = {
  CERTIFICATE_FINDING = "pelnor:quillan:sbom_generator:certificate_finding",
  CERTIFICATE_ISSUER_NAME = "pelnor:quillan:sbom_generator:certificate:issuer_name",
  CERTIFICATE_NOT_VALID_AFTER = "pelnor:quillan:sbom_generator:certificate:not_valid_after",
  CERTIFICATE_NOT_VALID_BEFORE = "pelnor:quillan:sbom_generator:certificate:not_valid_before",
  CERTIFICATE_SIGNATURE_ALGORITHM = "pelnor:quillan:sbom_generator:certificate:signature_algorithm",
  CERTIFICATE_SUBJECT_NAME = "pelnor:quillan:sbom_generator:certificate:subject_name",
  DOCKERFILE_CHECK = "pelnor:quillan:sbom_generator:dockerfile_finding",
  DUPLICATE_PACKAGE = "pelnor:quillan:sbom_generator:is_duplicate_package",
  DUPLICATE_PURL = "pelnor:quillan:sbom_generator:duplicate_purl",
  FILE_SIZE_BYTES = "pelnor:quillan:sbom_generator:file_size_bytes",
  GO_REPLACE_DIRECTIVE = "pelnor:quillan:sbom_generator:replaced_by",
  HARDENED_IMAGE_VENDOR = "pelnor:quillan:sbom_generator:hardened_image:vendor",
  KERNEL_COMPONENT = "pelnor:quillan:sbom_generator:kernel_component",
  NAMESPACE = "pelnor:quillan:sbom_generator:",
  OPENSSL_FULL_VERSION = "pelnor:quillan:sbom_generator:openssl:full_version",
  RUNNING_KERNEL = "pelnor:quillan:sbom_generator:running_kernel",
  SUBSCRIPTION_ENABLED = "pelnor:quillan:sbom_generator:subscription:enabled",
  SUBSCRIPTION_LOCKED_VERSION = "pelnor:quillan:sbom_generator:subscription:locked_version",
  SUBSCRIPTION_NAME = "pelnor:quillan:sbom_generator:subscription:name",
  TRANSITIVE_DEPENDENCY = "pelnor:quillan:sbom_generator:experimental:transitive_dependency",
  UNRESOLVED_VERSION = "pelnor:quillan:sbom_generator:unresolved_version",
  VENDOR = "pelnor:quillan:sbom_generator:vendor",
  WINDOWS_REGISTRY_KEY = "pelnor:quillan:sbom_generator:registry_key",
}

kestrix.provenance = {
  FILE = "file",
  REGISTRY = "registry",
}

kestrix.purl_types = {
  NONE = "none",
}

--- The first match of an RE2 pattern in text; nil when there is none or it is empty.
---@param text string
---@param pattern string
---@return string|nil, string?
function kestrix.regex_find(text, pattern) end

--- The whole first match, then each capture group ("" for a group that took no part).
---@param text string
---@param pattern string
---@return string[]|nil, string?
function kestrix.regex_match(text, pattern) end

--- Successive non-overlapping matches, at most n of them; nil when none (or n is 0).
---@param text string
---@param pattern string
---@param n? number
---@return string[]|nil, string?
function kestrix.regex_find_all(text, pattern, n) end

--- Every match replaced; $1, $name, ${1} and $$ expand in the replacement.
---@param text string
---@param pattern string
---@param replacement string
---@return string|nil, string?
function kestrix.regex_replace(text, pattern, replacement) end

--- One Lua value for a JSON text; null members and elements are left out. Nesting is limited to 256 levels.
---@param text string
---@return any, string?
function kestrix.json_decode(text) end

--- The first element as {_name, _attr, _text, children at 1..n}; nil for a text without elements. No DTD entities.
---@param text string
---@return table|nil, string?
function kestrix.xml_decode(text) end

--- Every path of the target's file list.
---@return string[]
function kestrix.get_file_list() end

--- Paths whose last element is one of names.
---@param names string[]
---@return string[]
function kestrix.find_files_by_name(names) end

--- As find_files_by_name, ignoring case.
---@param names string[]
---@return string[]
function kestrix.find_files_by_name_icase(names) end

--- Paths that end with one of the suffixes.
---@param suffixes string[]
---@return string[]
function kestrix.find_files_by_suffix(suffixes) end

--- Paths that one of the RE2 patterns matches; a bad pattern raises an error.
---@param patterns string[]
---@return string[]
function kestrix.find_files_by_path_regex(patterns) end

--- The whole file; a file over --max-read-file-size gives nil and a message.
---@param path string
---@return string|nil, string?
function kestrix.read_file(path) end

--- {is_regular, is_dir, size} of the entry itself.
---@param path string
---@return FileInfo|nil, string?
function kestrix.file_stat(path) end

--- The first match in an executable's constant-data section (.rodata, .rdata, __cstring).
---@param path string
---@param pattern string
---@return string|nil, string?
function kestrix.search_binary(path, pattern) end

--- The distinct texts of capture group 1 in that section, at most n.
---@param path string
---@param pattern string
---@param n? number
---@return string[]|nil, string?
function kestrix.search_binary_all(path, pattern, n) end

--- The first match anywhere in the file, whatever its format.
---@param path string
---@param pattern string
---@return string|nil, string?
function kestrix.search_binary_raw(path, pattern) end

--- One entry of a zip archive (JAR, WAR, ...), by its exact name; bounded by the read cap.
---@param path string
---@param entry string
---@return string|nil, string?
function kestrix.read_zip_entry(path, entry) end

--- Paths matching a shell pattern over the whole path (* does not cross /).
---@param pattern string
---@return string[]|nil, string?
function kestrix.glob_find_files(pattern) end

--- A handle with read_line(), read(n) and close() for files too large to read whole.
---@param path string
---@return FileHandle|nil, string?
function kestrix.open_file(path) end

--- The entries of a directory: {name, is_dir}.
---@param path string
---@return DirEntry[]|nil, string?
function kestrix.read_dir(path) end

--- Reports a package (collection plug-ins); gives nil and a message when refused.
---@param pkg Package
---@return nil, string?
function kestrix.push_package(pkg) end

--- Deprecated: hash_file(path, hash_algorithms.SHA256).
---@param path string
---@return string|nil, string?
function kestrix.sha256(path) end

--- Lower-case hex digest of data.
---@param data string
---@param algorithm string
---@return string|nil, string?
function kestrix.hash(data, algorithm) end

--- Lower-case hex digest of a file.
---@param path string
---@param algorithm string
---@return string|nil, string?
function kestrix.hash_file(path, algorithm) end

--- One flag per byte string: does it occur in the file?
---@param path string
---@param patterns string[]
---@return boolean[]|nil, string?
function kestrix.contains_bytes(path, patterns) end

--- {product_version, file_version, string_table?} of a PE file's version resource.
---@param path string
---@return table|nil, string?
function kestrix.get_pe_version_info(path) end

--- The PE product version.
---@param path string
---@return string|nil, string?
function kestrix.parse_product_version(path) end

--- The PE file version.
---@param path string
---@return string|nil, string?
function kestrix.parse_file_version(path) end

--- linux, windows, darwin, freebsd or unknown.
---@return string
function kestrix.get_platform() end

--- localhost, container, binary, directory, volume, archive or unknown.
---@return string
function kestrix.get_artifact_type() end

--- Whether --collect-licenses is on.
---@return boolean
function kestrix.should_collect_licenses() end

--- The target's environment variables as {key, value}.
---@return EnvVar[]
function kestrix.get_env_vars() end

--- The scanning host's SystemDrive, or C:.
---@return string
function kestrix.get_system_drive() end

--- Home directories of a local host, image or volume.
---@return string[]
function kestrix.get_home_dirs() end

--- Host glob expansion; local-host scans only (get_localhost_scan_paths).
---@param patterns string[]
---@return string[]|nil, string?
function kestrix.resolve_glob_paths(patterns) end

--- The operating system's name.
---@return string
function kestrix.get_os_name() end

--- The operating system's version.
---@return string
function kestrix.get_os_version() end

--- The operating system's code name.
---@return string
function kestrix.get_os_codename() end

--- The operating system's id.
---@return string
function kestrix.get_os_id() end

--- The kernel's name.
---@return string
function kestrix.get_kernel_name() end

--- The kernel's version.
---@return string
function kestrix.get_kernel_version() end

--- The processor architecture.
---@return string
function kestrix.get_cpu_arch() end

--- The host name.
---@return string
function kestrix.get_hostname() end

--- Logs at Debug level with the plug-in's prefix.
---@param message string
function kestrix.log_debug(message) end

--- Logs at Info level.
---@param message string
function kestrix.log_info(message) end

--- Logs at Warn level.
---@param message string
function kestrix.log_warn(message) end

--- Logs at Error level.
---@param message string
function kestrix.log_error(message) end

--- Waits for Enter when standard input is a terminal.
---@param message? string
function kestrix.breakpoint(message) end

--- Opens a key of the target's SOFTWARE hive, e.g. SOFTWARE\\Vendor\\App.
---@param path string
---@return userdata|nil, string?
function kestrix.registry_open_key(path) end

--- A string value.
---@param key userdata
---@param name string
---@return string|nil, string?
function kestrix.registry_get_string(key, name) end

--- An integer value.
---@param key userdata
---@param name string
---@return number|nil, string?
function kestrix.registry_get_integer(key, name) end

--- The names of the subkeys.
---@param key userdata
---@return string[]|nil, string?
function kestrix.registry_get_subkeys(key) end

--- A multi-string value.
---@param key userdata
---@param name string
---@return string[]|nil, string?
function kestrix.registry_get_strings(key, name) end

--- Closes a key; a second close does nothing.
---@param key userdata
function kestrix.registry_close(key) end

testing = {}

--- Runs every plug-in of the tree over a fixture directory.
---@param path string
---@return ScanResult
function testing.scan_directory(path) end

--- As scan_directory (archives are not unpacked).
---@param path string
---@return ScanResult
function testing.scan_archive(path) end

--- As scan_directory, as a local-host scan.
---@param path string
---@return ScanResult
function testing.scan_localhost(path) end

--- As scan_directory, as a single-executable scan.
---@param path string
---@return ScanResult
function testing.scan_binary(path) end

--- As scan_directory, as a volume scan.
---@param path string
---@return ScanResult
function testing.scan_volume(path) end

--- As scan_directory, as a container image scan.
---@param path string
---@return ScanResult
function testing.scan_container(path) end

--- Equal text forms.
---@param expected any
---@param actual any
---@param message? string
function testing.assert_equals(expected, actual, message) end

--- Different text forms.
---@param a any
---@param b any
---@param message? string
function testing.assert_not_equals(a, b, message) end

--- Neither nil nor false.
---@param value any
---@param message? string
function testing.assert_true(value, message) end

--- nil or false.
---@param value any
---@param message? string
function testing.assert_false(value, message) end

--- nil.
---@param value any
---@param message? string
function testing.assert_nil(value, message) end

--- Not nil.
---@param value any
---@param message? string
function testing.assert_not_nil(value, message) end

--- part occurs in text.
---@param text string
---@param part string
---@param message? string
function testing.assert_contains(text, part, message) end

--- The RE2 pattern matches.
---@param text string
---@param pattern string
---@param message? string
function testing.assert_matches(text, pattern, message) end

--- #t equals n.
---@param t table
---@param n number
---@param message? string
function testing.assert_length(t, n, message) end

--- Fails the running test.
---@param message string
function testing.fail(message) end

--- Skips the running test.
function testing.skip() end

