-- tabby-installation discovery plug-in.

-- The target's environment as key -> value; empty values are left out.
function env_map()
  local m = {}
  for _, e in ipairs(kestrix.get_env_vars() or {}) do
    if e.key ~= nil and e.value ~= nil and e.value ~= "" then
      m[e.key] = e.value
    end
  end
  return m
end

function get_scanner_description()
  return "Scans for Tabby installations occurring outside of a package manager"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "tabby", "tabby.exe" }) or {}) do
    local user_data = false
    for s in path:gmatch("[^/\\]+") do
      if s == ".tabby" then
        user_data = true
        break
      end
    end
    if not user_data then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local env = env_map()
  local paths
  if p == kestrix.platform.WINDOWS then
    paths = {}
    if env.LOCALAPPDATA then paths[#paths + 1] = env.LOCALAPPDATA .. "\\Tabby\\" end
    paths[#paths + 1] = kestrix.get_system_drive() .. "\\Program Files\\Tabby\\"
    return paths
  elseif p == kestrix.platform.DARWIN then
    paths = { "/usr/local/bin/tabby", "/opt/homebrew/bin/tabby" }
  else
    paths = { "/usr/bin/tabby", "/usr/local/bin/tabby" }
  end
  if env.HOME then paths[#paths + 1] = env.HOME .. "/.local/bin/tabby" end
  return paths
end
