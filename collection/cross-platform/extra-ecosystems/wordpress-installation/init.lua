-- wordpress-installation collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

function collect(file_path)
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local version
  for line in content:gmatch("[^\r\n]+") do
    local v = line:match("^%s*%$wp_version%s*=%s*'([^']*)'")
    if v then
      version = v
      break
    end
  end
  if version == nil or version == "" then
    kestrix.log_debug("unable to find package version for file: " .. file_path)
    return
  end
  kestrix.push_package({
    name = "wordpress",
    version = version,
    namespace = "wordpress/core",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  })
end
