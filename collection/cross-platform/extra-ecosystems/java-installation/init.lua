-- java-installation collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

local keywords = { { "pelnor-mirabo", "pelnor" }, { "jre", "oracle" }, { "jdk", "oracle" } }

function collect(file_path)
  local lower = file_path:lower()
  local name, namespace
  for _, k in ipairs(keywords) do
    if lower:find(k[1], 1, true) then
      name, namespace = k[1], k[2]
      break
    end
  end
  if name == nil then
    kestrix.log_debug("unable to determine package name for file: " .. file_path)
    return
  end
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  for line in content:gmatch("[^\r\n]+") do
    local v = line:match("^JAVA_VERSION=(.*)$")
    if v then
      local version = v:gsub('^"', ""):gsub('"$', "")
      if version ~= "" then
        kestrix.push_package({
          name = name,
          version = version,
          namespace = namespace,
          purl_type = "generic",
          component_type = kestrix.component_types.APPLICATION,
          qualifiers = { distro = kestrix.get_platform() },
        })
      end
      return
    end
  end
end
