-- zed-installation collection plug-in.

NAME, NAMESPACE = "zed", "zed-industries"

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

local release = "(\\d+\\.\\d+\\.\\d+)[0-9a-f]{40}"
local others = { "zed (\\d+\\.\\d+\\.\\d+)", "Zed (\\d+\\.\\d+\\.\\d+)", "zed/(\\d+\\.\\d+\\.\\d+)",
                 "version: (\\d+\\.\\d+\\.\\d+)", "CARGO_PKG_VERSION=(\\d+\\.\\d+\\.\\d+)" }

local function attempt(fn, path, pattern)
  local m, err = fn(path, pattern)
  if err then
    kestrix.log_debug("binary search failed for " .. path .. ": " .. err)
  end
  return m
end

-- The number right before the hash: anchored at the end, so digits the hash
-- starts with never join the patch number.
function release_version(match)
  local m = kestrix.regex_match(match, "(\\d+\\.\\d+\\.\\d+)[0-9a-f]{40}$")
  return (m and m[2]) or dotted3(match)
end

function find_version(path)
  for _, fn in ipairs({ kestrix.search_binary, kestrix.search_binary_raw }) do
    local m = attempt(fn, path, release)
    if m then
      return release_version(m)
    end
    for _, pattern in ipairs(others) do
      m = attempt(fn, path, pattern)
      if m then
        return dotted3(m)
      end
    end
  end
  return nil
end

function collect(file_path)
  local base = base_name(file_path)
  if not is_file(file_path) or (base ~= "zed" and base ~= "Zed.exe") then
    return
  end
  local version = find_version(file_path)
  if version then
    push(version)
  end
end
