-- ollama-models discovery plug-in.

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
  return "Scans for AI/ML models pulled by the Ollama client"
end

function get_scanner_groups()
  return { kestrix.groups.MACHINE_LEARNING, kestrix.groups.PACKAGE_COLLECTOR }
end

-- manifests/<host>/<namespace>/<model>/<tag>
function discover()
  return kestrix.find_files_by_path_regex({ "(^|/)models/manifests/[^/]+/[^/]+/[^/]+/[^/]+$" })
end

function get_localhost_scan_paths()
  local paths = { "/usr/share/ollama/.ollama/models/manifests", "/var/lib/ollama/.ollama/models/manifests" }
  local env = env_map()
  if env.HOME then paths[#paths + 1] = env.HOME .. "/.ollama/models/manifests" end
  return paths
end
