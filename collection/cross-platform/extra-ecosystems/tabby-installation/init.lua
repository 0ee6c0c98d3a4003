-- tabby-installation collection plug-in.

NAME, NAMESPACE = "tabby", "tabbyml"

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

local patterns = { "service\\.version(\\d+\\.\\d+\\.\\d+)", "tabby v(\\d+\\.\\d+\\.\\d+)", "tabby (\\d+\\.\\d+\\.\\d+)" }

-- Every pattern in the constant section, and only then every pattern over the whole file.
function find_version(path)
  for _, fn in ipairs({ kestrix.search_binary, kestrix.search_binary_raw }) do
    for _, pattern in ipairs(patterns) do
      local m, err = fn(path, pattern)
      if m then
        return dotted3(m)
      end
      if err then
        kestrix.log_debug("binary search failed for " .. path .. ": " .. err)
      end
    end
  end
  return nil
end

function collect(file_path)
  local base = base_name(file_path)
  if not is_file(file_path) or (base ~= "tabby" and base ~= "tabby.exe") then
    return
  end
  local version = find_version(file_path)
  if version then
    push(version)
  end
end
