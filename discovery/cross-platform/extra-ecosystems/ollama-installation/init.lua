-- ollama-installation discovery plug-in.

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
  return "Scans for Ollama installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_name({ "ollama", "ollama.exe" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local env = env_map()
  local paths = {}
  if p == kestrix.platform.WINDOWS then
    if env.LOCALAPPDATA then paths[#paths + 1] = env.LOCALAPPDATA .. "\\Programs\\Ollama\\ollama.exe" end
    if env.ProgramFiles then paths[#paths + 1] = env.ProgramFiles .. "\\Ollama\\ollama.exe" end
    return paths
  end
  paths = { "/usr/local/bin/ollama", "/usr/bin/ollama" }
  if env.HOME then paths[#paths + 1] = env.HOME .. "/.local/bin/ollama" end
  if p == kestrix.platform.DARWIN then
    paths[#paths + 1] = "/Applications/Ollama.app/Contents/MacOS/ollama"
  end
  return paths
end
