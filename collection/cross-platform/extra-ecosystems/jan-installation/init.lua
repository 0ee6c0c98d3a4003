-- jan-installation collection plug-in.

NAME, NAMESPACE = "jan", "janhq"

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

local function search(path, pattern)
  for _, fn in ipairs({ kestrix.search_binary, kestrix.search_binary_raw }) do
    local m, err = fn(path, pattern)
    if m then
      return m
    end
    if err then
      kestrix.log_debug("binary search failed for " .. path .. ": " .. err)
    end
  end
  return nil
end

-- Jan's bundle identifier stands right after its version in the binary.
local bundle_id = "jan\\.ai\\.app"

function collect(file_path)
  local base = base_name(file_path)
  if not is_file(file_path) or (base ~= "Jan" and base ~= "Jan.exe") then
    return
  end
  local version = dotted3(search(file_path, "(\\d+\\.\\d+\\.\\d+)" .. bundle_id))
  if version then
    push(version)
  end
end
