-- claude-code discovery plug-in.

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
  return "Scans for Claude Code AI agent installations"
end

function discover()
  return kestrix.find_files_by_name({ "claude", "claude.cmd" })
end

function get_localhost_scan_paths()
  local env = env_map()
  local paths = { "/usr/local/bin/claude", "/usr/bin/claude" }
  if env.HOME then
    append(paths, { env.HOME .. "/.npm-global/bin/claude", env.HOME .. "/.local/bin/claude" })
  end
  if env.APPDATA then
    paths[#paths + 1] = env.APPDATA .. "/npm/claude.cmd"
  end
  return paths
end
