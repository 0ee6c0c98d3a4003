-- gpt4all-installation collection plug-in.

NAME, NAMESPACE = "gpt4all", "nomic-ai"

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

-- The constant section first, then the whole file; an error counts as no match.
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

local names = { ["gpt4all"] = true, ["gpt4all.exe"] = true, ["chat"] = true, ["chat.exe"] = true }

function collect(file_path)
  if not is_file(file_path) or not names[base_name(file_path)] then
    return
  end
  local version = dotted3(search(file_path, "GPT4All\\x00(\\d+\\.\\d+\\.\\d+)"))
  if version then
    push(version)
  end
end
