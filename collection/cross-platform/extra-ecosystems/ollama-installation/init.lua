-- ollama-installation collection plug-in.

NAME, NAMESPACE = "ollama", "ollama"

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

local patterns = { "~(\\d+\\.\\d+\\.\\d+)", "ollama\\tv(\\d+\\.\\d+\\.\\d+)", "ollama version is (\\d+\\.\\d+\\.\\d+)" }

local function search(path, pattern)
  local m, err = kestrix.search_binary(path, pattern)
  if m then
    return m
  end
  if err then
    kestrix.log_debug("search_binary failed for " .. path .. ": " .. err)
  end
  m, err = kestrix.search_binary_raw(path, pattern)
  if err then
    kestrix.log_debug("search_binary_raw failed for " .. path .. ": " .. err)
  end
  return m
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
