-- pelnor-ixo-installation discovery plug-in.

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

function append(list, items)
  for _, v in ipairs(items) do
    list[#list + 1] = v
  end
  return list
end

function get_scanner_description()
  return "Scans for Pelnor Ixo Developer installations occurring outside of a package manager"
end

function discover()
  local out = kestrix.find_files_by_name({ "ixov" }) or {}
  for _, path in ipairs(kestrix.find_files_by_name({ "package.json" }) or {}) do
    if path:find("tarvolentix.pelnor-ixo-vscode-", 1, true) then
      out[#out + 1] = path
    end
  end
  return append(out, kestrix.find_files_by_suffix({ "/pelnor-ixo/META-INF/plugin.xml",
                                                    "\\pelnor-ixo\\META-INF\\plugin.xml" }) or {})
end

function get_localhost_scan_paths()
  local env = env_map()
  local paths = {}
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    if env.USERPROFILE then paths[#paths + 1] = env.USERPROFILE .. "\\.vscode\\extensions\\" end
    if env.APPDATA then paths[#paths + 1] = env.APPDATA .. "\\JetBrains\\" end
  else
    paths[#paths + 1] = "/usr/local/bin/ixov"
    if env.HOME then
      append(paths, { env.HOME .. "/.local/bin/ixov", env.HOME .. "/.vscode/extensions/" })
    end
  end
  return paths
end
