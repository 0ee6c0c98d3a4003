-- metabase collection plug-in.

-- Blanks (%s) off both ends, in time linear in the text: a "%s+$" search
-- would restart at every blank of a long run.
function trim(s)
  local first = s:find("%S")
  if first == nil then
    return ""
  end
  return (s:match(".*%S", first))
end

-- The last tag line of version.properties wins. The value is the rest of the
-- line trimmed apart from the match: "(.-)%s*$" retries the blanks at every
-- character of the value, quadratic on a long run of them.
function metabase_tag(content)
  local tag
  for line in content:gmatch("[^\r\n]+") do
    local rest = line:match("^%s*tag%s*[=:%s](.*)$")
    if rest then
      tag = trim(rest)
    end
  end
  return tag
end

-- v<edition>.<major>.<minor>: the edition digit (0 open source, 1 enterprise)
-- stays. The shape is v, three dotted numbers, then only letters, digits,
-- dots, hyphens and underscores; checked as a prefix and a set so that no
-- run of digits is matched twice over.
function metabase_version(tag)
  if tag and tag:find("^v%d+%.%d+%.%d") and not tag:find("[^%w%.%-_]") then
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
