-- metabase collection plug-in.

-- The last tag line of version.properties wins.
function metabase_tag(content)
  local tag
  for line in content:gmatch("[^\r\n]+") do
    local v = line:match("^%s*tag%s*[=:%s]%s*(.-)%s*$")
    if v then
      tag = v
    end
  end
  return tag
end

-- v<edition>.<major>.<minor>: the edition digit (0 open source, 1 enterprise) stays.
function metabase_version(tag)
  if tag and tag:match("^v%d+%.%d+%.%d+[%w%.%-_]*$") then
    return tag:sub(2)
  end
  return nil
end

function collect(file_path)
  local content, err = kestrix.read_zip_entry(file_path, "version.properties")
  if content == nil then
    kestrix.log_debug("failed to read version.properties from " .. file_path .. ": " .. tostring(err))
    return
  end
  local version = metabase_version(metabase_tag(content))
  if version == nil then
    return
  end
  kestrix.push_package({
    name = "metabase",
    version = version,
    namespace = "metabase",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
