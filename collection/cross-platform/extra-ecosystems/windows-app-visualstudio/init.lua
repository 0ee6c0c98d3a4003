-- windows-app-visualstudio collection plug-in: one component per version, listing every directory it was found in.

NAME, PURL_NAME = "Visual Studio", "visualstudio"

function get_collector_name()
  return "windows-app-visualstudio"
end

function subscribe_to_event()
  return "FoundWindowsApps:Visual Studio"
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

-- state.json is too generic a name to trust alone: the catalog must name Visual Studio.
function version_of(path)
  local content = kestrix.read_file(path)
  if content == nil or content == "" then
    return nil
  end
  local doc = kestrix.json_decode(content)
  local info = type(doc) == "table" and doc.catalogInfo
  if type(info) ~= "table" or type(info.productName) ~= "string" then
    return nil
  end
  if trim(info.productName):lower() ~= "visual studio" then
    return nil
  end
  local v = info.productDisplayVersion
  return type(v) == "string" and v or nil
end

local pending, order = {}, {}

local function directory_of(path)
  return path:match("^(.*)[/\\][^/\\]*$") or path
end

function collect(file_path)
  local version = version_of(file_path)
  if version == nil or version == "" then
    return
  end
  if not pending[version] then
    pending[version] = {}
    order[#order + 1] = version
  end
  table.insert(pending[version], directory_of(file_path))
end

function finalize()
  local found, versions = pending, order
  pending, order = {}, {}
  for _, version in ipairs(versions) do
    kestrix.push_package({
      name = NAME,
      version = version,
      namespace = "microsoft",
      purl_name = PURL_NAME,
      purl_type = "generic",
      component_type = kestrix.component_types.APPLICATION,
      source_paths = found[version],
    })
  end
end
