-- vunel-cli-installation discovery plug-in.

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
  return "Scans for Vunel CLI installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_name({ "vunel-cli", "vunel-cli.appimage" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return {}
  end
  local paths = { "/usr/bin/vunel-cli" }
  local env = env_map()
  if env.HOME then
    paths[#paths + 1] = env.HOME .. "/.local/bin/vunel-cli"
    paths[#paths + 1] = env.HOME .. "/Applications/vunel-cli.appimage"
  end
  return paths
end
