-- ai-ide-extensions discovery plug-in.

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
  return "Scans for AI coding assistant IDE extensions (VS Code, JetBrains) occurring outside of a package manager"
end

local tools = require("tools")

local function escape(s)
  return (s:gsub("[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0"))
end

-- A package.json of an extension directory named by the tool's prefix and a version.
function is_vscode_extension(path, tool)
  return path:find("[/\\]" .. escape(tool.vscode_prefix) .. "%d[^/\\]*[/\\]package%.json$") ~= nil
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name({ "package.json" }) or {}) do
    for _, tool in ipairs(tools) do
      if is_vscode_extension(path, tool) then
        out[#out + 1] = path
        break
      end
    end
  end
  local suffixes = {}
  for _, tool in ipairs(tools) do
    if tool.jetbrains_dir then
      suffixes[#suffixes + 1] = "/" .. tool.jetbrains_dir .. "/META-INF/plugin.xml"
      suffixes[#suffixes + 1] = "\\" .. tool.jetbrains_dir .. "\\META-INF\\plugin.xml"
    end
  end
  return append(out, kestrix.find_files_by_suffix(suffixes) or {})
end

function get_localhost_scan_paths()
  local env = env_map()
  local p = kestrix.get_platform()
  local paths = {}
  if p == kestrix.platform.WINDOWS then
    if env.USERPROFILE then paths[#paths + 1] = env.USERPROFILE .. "\\.vscode\\extensions\\" end
    if env.APPDATA then paths[#paths + 1] = env.APPDATA .. "\\JetBrains\\" end
  elseif env.HOME then
    local home = env.HOME
    if p == kestrix.platform.DARWIN then
      append(paths, { home .. "/.vscode/extensions/", home .. "/Library/Application Support/JetBrains/" })
    else
      append(paths, { home .. "/.vscode/extensions/", home .. "/.vscode-server/extensions/",
                      home .. "/.config/JetBrains/", home .. "/.local/share/JetBrains/" })
    end
  end
  return paths
end
