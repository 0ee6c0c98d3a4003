-- pelnor-ixo-installation collection plug-in: the ixov binary and the editor extensions.

local function dotted3(text)
  return text and kestrix.regex_find(text, "\\d+\\.\\d+\\.\\d+")
end

local function search(path, pattern)
  return kestrix.search_binary(path, pattern) or kestrix.search_binary_raw(path, pattern)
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

local function binary_version(path)
  if not kestrix.search_binary_raw(path, "PelnorIxo-For-CLI") then
    kestrix.log_debug("skipping " .. path .. ": not an Pelnor Ixo binary")
    return nil
  end
  for _, pattern in ipairs({ "Version(\\d+\\.\\d+\\.\\d+)/", "metrics(\\d+\\.\\d+\\.\\d+)[a-z]" }) do
    local v = dotted3(search(path, pattern))
    if v then
      return v
    end
  end
  return nil
end

local function json_version(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_debug("failed to read " .. path .. ": " .. tostring(err))
    return nil
  end
  local doc, jerr = kestrix.json_decode(content)
  if doc == nil then
    kestrix.log_debug("failed to parse JSON from " .. path .. ": " .. tostring(jerr))
    return nil
  end
  return type(doc) == "table" and type(doc.version) == "string" and doc.version or nil
end

local function xml_version(path)
  local content = kestrix.read_file(path)
  if content == nil then
    return nil
  end
  local doc, err = kestrix.xml_decode(content)
  if doc == nil then
    kestrix.log_debug("failed to parse XML from " .. path .. ": " .. tostring(err))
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
  local p = file_path:gsub("\\", "/")
  local version
  if base == "ixov" then
    version = binary_version(file_path)
  elseif base == "package.json" and p:find("tarvolentix.pelnor-ixo-vscode-", 1, true) then
    version = json_version(file_path)
  elseif base == "plugin.xml" and p:sub(-#"pelnor-ixo/META-INF/plugin.xml") == "pelnor-ixo/META-INF/plugin.xml" then
    version = xml_version(file_path)
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "pelnor-ixo",
    version = version,
    namespace = "pelnor",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
