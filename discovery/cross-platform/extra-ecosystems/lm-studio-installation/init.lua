-- lm-studio-installation discovery plug-in.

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
  return "Scans for LM Studio installations occurring outside of a package manager"
end

local install_dirs = { ["LM Studio"] = true, ["LM-Studio"] = true, ["LMStudio"] = true, [".lmstudio"] = true }

function is_lm_studio_path(path)
  for s in path:gmatch("[^/\\]+") do
    if install_dirs[s] then
      return true
    end
  end
  return false
end

function discover()
  local out = {}
  local found = kestrix.find_files_by_name({ "LM Studio.exe" }) or {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ "resources/app/package.json", "resources\\app\\package.json" }) or {}) do
    found[#found + 1] = path
  end
  for _, path in ipairs(found) do
    if is_lm_studio_path(path) then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local env = env_map()
  if p == kestrix.platform.WINDOWS then
    if env.LOCALAPPDATA then
      return { env.LOCALAPPDATA .. "\\LM-Studio\\", env.LOCALAPPDATA .. "\\Programs\\LM Studio\\" }
    end
    return {}
  elseif p == kestrix.platform.DARWIN then
    return {}
  end
  if env.HOME then return { env.HOME .. "/.lmstudio/" } end
  return {}
end
