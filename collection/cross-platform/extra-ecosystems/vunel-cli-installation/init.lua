-- vunel-cli-installation collection plug-in.

NAME, NAMESPACE = "vunel-cli", "pelnor"

-- A regular file or link; a stat failure or a directory yields nothing.
local function is_file(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and not st.is_dir
end

local function base_name(path)
  return path:match("[^/\\]*$")
end

local function dotted3(text)
  return text and kestrix.regex_find(text, "\\d+\\.\\d+\\.\\d+")
end

local function push(version)
  kestrix.push_package({
    name = NAME,
    version = version,
    namespace = NAMESPACE,
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end

local patterns = { "Version(\\d+\\.\\d+\\.\\d+)/", "metrics(\\d+\\.\\d+\\.\\d+)[a-z]" }

local function search(path, pattern)
  return kestrix.search_binary(path, pattern) or kestrix.search_binary_raw(path, pattern)
end

function collect(file_path)
  if not is_file(file_path) then
    return
  end
  for _, pattern in ipairs(patterns) do
    local version = dotted3(search(file_path, pattern))
    if version then
      push(version)
      return
    end
  end
end
