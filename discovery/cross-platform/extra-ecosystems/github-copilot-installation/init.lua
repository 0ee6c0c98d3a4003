-- github-copilot-installation discovery plug-in.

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
  return "Scans for GitHub Copilot installations occurring outside of a package manager"
end

function discover()
  local out = kestrix.find_files_by_name({ "github-copilot", "github-copilot-cli", "github-copilot.cmd",
                                           "github-copilot-cli.cmd" }) or {}
  for _, path in ipairs(kestrix.find_files_by_name({ "package.json" }) or {}) do
    if path:find("[/\\]github%.copilot%-%d[^/\\]*[/\\]package%.json$") then
      out[#out + 1] = path
    end
  end
  return append(out, kestrix.find_files_by_suffix({ "/github-copilot/META-INF/plugin.xml",
                                                    "\\github-copilot\\META-INF\\plugin.xml" }) or {})
end

function get_localhost_scan_paths()
  local env = env_map()
  local p = kestrix.get_platform()
  local paths = {}
  if p == kestrix.platform.WINDOWS then
    if env.USERPROFILE then paths[#paths + 1] = env.USERPROFILE .. "\\.vscode\\extensions\\" end
    if env.APPDATA then
      append(paths, { env.APPDATA .. "\\JetBrains\\", env.APPDATA .. "\\npm\\github-copilot.cmd",
                      env.APPDATA .. "\\npm\\github-copilot-cli.cmd" })
    end
    if env.LOCALAPPDATA then paths[#paths + 1] = env.LOCALAPPDATA .. "\\Microsoft\\WinGet\\Packages\\" end
    return paths
  end
  local bins = { "/usr/local/bin", "/usr/bin", "/opt/homebrew/bin" }
  if env.HOME then append(bins, { env.HOME .. "/.local/bin", env.HOME .. "/.npm-global/bin" }) end
  for _, b in ipairs(bins) do
    append(paths, { b .. "/github-copilot", b .. "/github-copilot-cli" })
  end
  if env.HOME then
    paths[#paths + 1] = env.HOME .. "/.vscode/extensions/"
    if p == kestrix.platform.DARWIN then
      paths[#paths + 1] = env.HOME .. "/Library/Application Support/JetBrains/"
    else
      append(paths, { env.HOME .. "/.vscode-server/extensions/", env.HOME .. "/.local/share/JetBrains/",
                      env.HOME .. "/.config/JetBrains/" })
    end
  end
  return paths
end
