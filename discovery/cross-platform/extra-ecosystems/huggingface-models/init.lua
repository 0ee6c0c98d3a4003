-- huggingface-models discovery plug-in.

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
  return "Scans for Cached AI/ML Models from HuggingFace CLI"
end

function get_scanner_groups()
  return { kestrix.groups.MACHINE_LEARNING, kestrix.groups.PACKAGE_COLLECTOR }
end

function discover()
  return kestrix.find_files_by_path_regex({ "(^|/)hub/models--[^/]+/snapshots/[0-9a-f]{40}$" })
end

function get_localhost_scan_paths()
  local env = env_map()
  local paths = {}
  local hub = env.HF_HUB_CACHE or env.HUGGINGFACE_HUB_CACHE
  if hub then paths[#paths + 1] = hub end
  if env.HF_HOME then paths[#paths + 1] = env.HF_HOME .. "/hub" end
  if env.XDG_CACHE_HOME then paths[#paths + 1] = env.XDG_CACHE_HOME .. "/huggingface/hub" end
  local home = env.HOME or env.USERPROFILE
  if home then paths[#paths + 1] = home .. "/.cache/huggingface/hub" end
  local globbed = kestrix.resolve_glob_paths({ "/home/*/.cache/huggingface/hub", "/Users/*/.cache/huggingface/hub",
                                               "C:/Users/*/.cache/huggingface/hub" }) or {}
  for _, g in ipairs(globbed) do
    paths[#paths + 1] = g
  end
  return paths
end
