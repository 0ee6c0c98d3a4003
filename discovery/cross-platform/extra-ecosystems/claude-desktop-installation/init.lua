-- claude-desktop-installation discovery plug-in.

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
  return "Scans for Claude Desktop installations occurring outside of a package manager"
end

function is_desktop_install(path)
  for s in path:gmatch("[^/\\]+") do
    if s:match("^[Aa]nthropic[Cc]laude$") or s == "claude-desktop" then
      return true
    end
  end
  return false
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name_icase({ "claude.exe" }) or {}) do
    if is_desktop_install(path) then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local env = env_map()
  if kestrix.get_platform() == kestrix.platform.WINDOWS and env.LOCALAPPDATA then
    return { env.LOCALAPPDATA .. "\\AnthropicClaude\\", env.LOCALAPPDATA .. "\\Programs\\claude-desktop\\" }
  end
  return {}
end
