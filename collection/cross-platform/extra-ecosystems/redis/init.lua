-- redis collection plug-in.

-- Only a plain file is read, or a link to one (Debian's redis-server is a
-- link to redis-check-rdb); a stat failure or a directory yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and not st.is_dir
end

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

-- A version directly followed by a build timestamp, the number 28009 or a
-- build-kit host name; else the version of a build path.
function redis_version(content)
  local m = kestrix.regex_find(content, "[0-9]+\\.[0-9]+\\.[0-9]+(1[6-9][0-9]{8,}|28009|buildkitsandbox[^\\x00]*)")
  if m then
    -- A patch number starting with 16 to 19 runs into the timestamp.
    m = kestrix.regex_replace(m, "(.*1[6-9])1[6-9].*", "$1")
    return kestrix.regex_replace(m, "(1[6-9][0-9]{8,}|28009|buildkitsandbox.*)$", "")
  end
  local path = kestrix.regex_match(content, "/redis-([0-9]+\\.[0-9]+\\.[0-9]+)/")
  return path and path[2]
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local version = redis_version(content)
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
