-- libcurl-installation collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

function subscribe_to_event()
  return "EventNameFoundLibcurl"
end

function collect(file_path)
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local parts = {}
  for line in content:gmatch("[^\r\n]+") do
    local k, v = line:match("^%s*#%s*define%s+LIBCURL_VERSION_(%u+)%s+(%d+)")
    if k and parts[k] == nil then
      parts[k] = v
    end
  end
  if not (parts.MAJOR and parts.MINOR and parts.PATCH) then
    return
  end
  local version = parts.MAJOR .. "." .. parts.MINOR .. "." .. parts.PATCH
  kestrix.push_package({
    name = "libcurl",
    version = version,
    namespace = "curl",
    purl_type = "generic",
    component_type = kestrix.component_types.LIBRARY,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
