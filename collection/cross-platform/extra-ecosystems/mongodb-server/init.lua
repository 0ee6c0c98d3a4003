-- mongodb-server collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

local function suffixed_version(match)
  return match and kestrix.regex_find(match, "\\d+\\.\\d+\\.\\d+(?:-[a-zA-Z0-9]+)?")
end

-- The highest major.minor named by the upgrade/downgrade messages.
function highest_release(list)
  local best, bmaj, bmin
  for _, v in ipairs(list or {}) do
    local maj, min = v:match("^(%d+)%.(%d+)$")
    maj, min = tonumber(maj), tonumber(min)
    if maj and (best == nil or maj > bmaj or (maj == bmaj and min > bmin)) then
      best, bmaj, bmin = v, maj, min
    end
  end
  return best
end

function binary_version(file_path)
  local release = highest_release(kestrix.search_binary_all(file_path, "downgrading from (\\d+\\.\\d+) to \\d+\\.\\d+\\x00"))
  if release then
    local escaped = release:gsub("%.", "\\.")
    local v = suffixed_version(kestrix.search_binary(file_path, "\\x00(" .. escaped .. "\\.\\d+(?:-[a-zA-Z0-9]+)?)\\x00"))
    if v then
      return v
    end
  end
  return suffixed_version(kestrix.search_binary(file_path,
    "(?:(?:outputConfig|OutputConfig)\\x00+|presentOnConfigSvr\\x00|BeginStartupOptionRegistration\\x00)(\\d+\\.\\d+\\.\\d+(?:-[a-zA-Z0-9]+)?)\\x00"))
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local version
  if file_path:sub(-4) == ".exe" then
    local info = kestrix.get_pe_version_info(file_path)
    version = info and info.product_version
  else
    version = binary_version(file_path)
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "mongodb-server",
    version = version,
    namespace = "mongodb",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
