-- ai-ide-extensions collection plug-in: VS Code and JetBrains extensions of AI assistants.

local tools = require("tools")

local function escape(s)
  return (s:gsub("[%^%$%(%)%%%.%[%]%*%+%-%?]", "%%%0"))
end

function vscode_tool(path)
  for _, tool in ipairs(tools) do
    if path:find("[/\\]" .. escape(tool.vscode_prefix) .. "%d[^/\\]*[/\\]package%.json$") then
      return tool
    end
  end
  return nil
end

function jetbrains_tool(path)
  for _, tool in ipairs(tools) do
    if tool.jetbrains_dir and path:find("[/\\]" .. escape(tool.jetbrains_dir) .. "[/\\]META%-INF[/\\]plugin%.xml$") then
      return tool
    end
  end
  return nil
end

-- Depth first: the text of the first element named version.
function first_version(node)
  if type(node) ~= "table" then
    return nil
  end
  if node._name == "version" and node._text then
    return node._text
  end
  for _, child in ipairs(node) do
    local v = first_version(child)
    if v then
      return v
    end
  end
  return nil
end

-- Blanks (%s) off both ends, in time linear in the text: a "%s+$" search
-- would restart at every blank of a long run.
function trim(s)
  local first = s:find("%S")
  if first == nil then
    return ""
  end
  return (s:match(".*%S", first))
end

function collect(file_path)
  local st, err = kestrix.file_stat(file_path)
  if st == nil then
    kestrix.log_debug("file_stat failed for " .. file_path .. ": " .. tostring(err))
    return
  end
  if st.is_dir then
    kestrix.log_debug("skipping directory " .. file_path)
    return
  end
  local base = file_path:match("[^/\\]*$")
  local tool, json
  if base == "package.json" then
    tool, json = vscode_tool(file_path), true
  elseif base == "plugin.xml" then
    tool, json = jetbrains_tool(file_path), false
  else
    return
  end
  if not tool then
    kestrix.log_debug("no matching tool for " .. file_path)
    return
  end
  local content, rerr = kestrix.read_file(file_path)
  if content == nil then
    kestrix.log_debug("failed to read " .. file_path .. ": " .. tostring(rerr))
    return
  end
  if content == "" then
    kestrix.log_debug("empty manifest " .. file_path)
    return
  end
  local version
  if json then
    local doc, jerr = kestrix.json_decode(content)
    if doc == nil then
      kestrix.log_debug("failed to parse JSON from " .. file_path .. ": " .. tostring(jerr))
      return
    end
    if type(doc) == "table" and type(doc.version) == "string" then
      version = trim(doc.version)
    end
  else
    local doc, xerr = kestrix.xml_decode(content)
    if doc == nil then
      kestrix.log_debug("failed to parse XML from " .. file_path .. ": " .. tostring(xerr))
      return
    end
    version = first_version(doc)
    version = version and trim(version)
  end
  if version == nil or version == "" then
    kestrix.log_debug("no version found in " .. file_path)
    return
  end
  kestrix.push_package({
    name = tool.name,
    version = version,
    namespace = tool.namespace,
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
