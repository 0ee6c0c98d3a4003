-- redis collection plug-in.

-- Only a plain file is read, or a link to one (Debian's redis-server is a
-- link to redis-check-rdb); a stat failure or a directory yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and not st.is_dir
end

local stamp = "[0-9]+\\.[0-9]+\\.[0-9]+(1[6-9][0-9]{8,}|28009|buildkitsandbox[^\\x00]*)"
local build_path = "/redis-([0-9]+\\.[0-9]+\\.[0-9]+)/"

-- A version directly followed by a build timestamp, the number 28009 or a
-- build-kit host name; else the version of a build path.
function redis_version(content)
  local m = kestrix.regex_find(content, stamp)
  if m then
    -- A patch number starting with 16 to 19 runs into the timestamp.
    m = kestrix.regex_replace(m, "(.*1[6-9])1[6-9].*", "$1")
    return kestrix.regex_replace(m, "(1[6-9][0-9]{8,}|28009|buildkitsandbox.*)$", "")
  end
  local path = kestrix.regex_match(content, build_path)
  return path and path[2]
end

-- The first text of the executable that can hold the version: the stamp's
-- match, else the build path's. The host searches the file in windows; read
-- whole, a server of some megabytes was copied three times over. Both
-- patterns start with plain ASCII, so the first match in the raw bytes
-- starts where the first match of the text would, and redis_version finds
-- that match again inside it.
function version_text(path)
  local m, err = kestrix.search_binary_raw(path, stamp)
  if m == nil and err == nil then
    m, err = kestrix.search_binary_raw(path, build_path)
  end
  if err then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return m
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local text = version_text(file_path)
  if text == nil then
    return
  end
  local version = redis_version(text)
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "redis-server",
    version = version,
    namespace = "redis",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
