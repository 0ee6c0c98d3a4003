-- github-copilot-installation collection plug-in: the CLI, its npm packages and the JetBrains plug-in.

local cli_names = { ["github-copilot"] = true, ["github-copilot-cli"] = true, ["github-copilot.cmd"] = true,
                    ["github-copilot-cli.cmd"] = true }
local npm_packages = { { "@githubnext", "github-copilot-cli" }, { "@github", "copilot" } }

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

local function json_version(path)
  local content = kestrix.read_file(path)
  local doc = content and kestrix.json_decode(content)
  if type(doc) == "table" and type(doc.version) == "string" and doc.version ~= "" then
    return doc.version
  end
  return nil
end

-- The npm manifests above the binary's directory, in order.
function npm_manifests(binary)
  local sep = binary:match("[/\\]") or "/"
  local dir = binary:match("^(.*)[/\\][^/\\]*$") or "."
  local parent = dir:match("^(.*)[/\\][^/\\]*$") or "."
  local out = {}
  for _, pkg in ipairs(npm_packages) do
    out[#out + 1] = table.concat({ parent, "lib", "node_modules", pkg[1], pkg[2], "package.json" }, sep)
  end
  return out
end

local function search(path, pattern)
  local m, err = kestrix.search_binary(path, pattern)
  if m then
    return m
  end
  if err then
    kestrix.log_debug("search_binary failed for " .. path .. ": " .. err)
  end
  m, err = kestrix.search_binary_raw(path, pattern)
  if err then
    kestrix.log_debug("search_binary_raw failed for " .. path .. ": " .. err)
  end
  return m
end

local function cli_version(path)
  for _, manifest in ipairs(npm_manifests(path)) do
    local v = json_version(manifest)
    if v then
      return v
    end
  end
  local m = search(path, "github-copilot/(\\d+\\.\\d+\\.\\d+)")
  return m and kestrix.regex_find(m, "\\d+\\.\\d+\\.\\d+")
end

local function xml_version(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_debug("failed to read " .. path .. ": " .. tostring(err))
    return nil
  end
  local doc, xerr = kestrix.xml_decode(content)
  if doc == nil then
    kestrix.log_debug("failed to parse XML from " .. path .. ": " .. tostring(xerr))
    return nil
  end
  return first_version(doc)
end

function collect(file_path)
  local st = kestrix.file_stat(file_path)
  if st == nil or st.is_dir then
    return
  end
  local base = file_path:match("[^/\\]*$")
  local version
  if cli_names[base] then
    version = cli_version(file_path)
  elseif base == "package.json" then
    version = json_version(file_path)
  elseif base == "plugin.xml" then
    version = xml_version(file_path)
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "copilot",
    version = version,
    namespace = "github",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
