-- apache-httpd collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

-- The number of the first line defining AP_SERVER_<name> or the short <name>.
local function define(content, name)
  for line in content:gmatch("[^\r\n]+") do
    local n = line:match("^%s*#%s*define%s+AP_SERVER_" .. name .. "%s+(%d+)")
        or line:match("^%s*#%s*define%s+" .. name .. "%s+(%d+)")
    if n then
      return n
    end
  end
  return nil
end

function collect(file_path)
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local major = define(content, "MAJORVERSION_NUMBER")
  local minor = define(content, "MINORVERSION_NUMBER")
  local patch = define(content, "PATCHLEVEL_NUMBER")
  if not (major and minor and patch) then
    return
  end
  local version = major .. "." .. minor .. "." .. patch
  kestrix.push_package({
    name = "httpd",
    version = version,
    namespace = "apache",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
