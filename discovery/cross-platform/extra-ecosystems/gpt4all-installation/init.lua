-- gpt4all-installation discovery plug-in.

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
  return "Scans for GPT4All installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_name({ "gpt4all", "gpt4all.exe", "chat", "chat.exe" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    local env = env_map()
    local paths = {}
    if env.LOCALAPPDATA then paths[#paths + 1] = env.LOCALAPPDATA .. "\\nomic.ai\\GPT4All\\bin\\" end
    paths[#paths + 1] = kestrix.get_system_drive() .. "\\Program Files\\GPT4All\\bin\\"
    return paths
  elseif p == kestrix.platform.DARWIN then
    return {}
  end
  return { "/usr/local/bin/gpt4all" }
end
