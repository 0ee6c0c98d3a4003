-- zed-installation discovery plug-in.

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

-- Kept when no user-data directory (such as .config/App) holds the path and
-- one of its elements is, or ends with, one of the product's names.
function is_install_path(path, names, user_dirs)
  local p = path:gsub("\\", "/")
  for _, d in ipairs(user_dirs) do
    if p:find("/" .. d .. "/", 1, true) or p:sub(1, #d + 1) == d .. "/" or p:sub(-#d - 1) == "/" .. d then
      return false
    end
  end
  for s in p:gmatch("[^/]+") do
    for _, n in ipairs(names) do
      if s == n or (#s > #n and s:sub(-#n) == n) then
        return true
      end
    end
  end
  return false
end

function get_scanner_description()
  return "Scans for Zed installations occurring outside of a package manager"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "zed", "Zed.exe" }) or {}) do
    if is_install_path(path, { "zed", "Zed" }, { ".config/zed", "AppData/Roaming/Zed" }) then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local env = env_map()
  if p == kestrix.platform.WINDOWS then
    local paths = {}
    if env.LOCALAPPDATA then paths[#paths + 1] = env.LOCALAPPDATA .. "\\Zed\\" end
    paths[#paths + 1] = kestrix.get_system_drive() .. "\\Program Files\\Zed\\"
    return paths
  elseif p == kestrix.platform.DARWIN then
    return {}
  end
  local paths = { "/usr/bin/zed", "/usr/local/bin/zed" }
  if env.HOME then paths[#paths + 1] = env.HOME .. "/.local/bin/zed" end
  return paths
end
