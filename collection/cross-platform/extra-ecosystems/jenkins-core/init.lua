-- jenkins-core collection plug-in.

-- Blanks (%s) off both ends, in time linear in the text: a "%s+$" search
-- would restart at every blank of a long run.
function trim(s)
  local first = s:find("%S")
  if first == nil then
    return ""
  end
  return (s:match(".*%S", first))
end

-- The trimmed value of the first "key: value" line of the JAR's manifest.
function manifest_value(path, key)
  local content, err = kestrix.read_zip_entry(path, "META-INF/MANIFEST.MF")
  if content == nil then
    kestrix.log_debug("failed to read MANIFEST.MF from " .. path .. ": " .. tostring(err))
    return nil
  end
  local prefix = key .. ":"
  for line in content:gmatch("[^\r\n]+") do
    if line:sub(1, #prefix) == prefix then
      return trim(line:sub(#prefix + 1))
    end
  end
  return nil
end

-- LTS releases carry three version parts (2.516.2), weekly ones two (2.516).
function jenkins_name(version)
  local _, dots = version:gsub("%.", "")
  if dots == 2 then
    return "jenkins-core-lts"
  end
  return "jenkins-core"
end

function collect(file_path)
  local version = manifest_value(file_path, "Jenkins-Version")
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = jenkins_name(version),
    version = version,
    namespace = "jenkins",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
