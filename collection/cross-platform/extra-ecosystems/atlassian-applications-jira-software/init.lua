-- atlassian-applications-jira-software collection plug-in.

-- Blanks (%s) off both ends, in time linear in the text: a "%s+$" search
-- would restart at every blank of a long run.
function trim(s)
  local first = s:find("%S")
  if first == nil then
    return ""
  end
  return (s:match(".*%S", first))
end

function subscribe_to_event()
  return "EventNameFoundJiraSoftware"
end

function collect(file_path)
  local content, err = kestrix.read_zip_entry(file_path, "META-INF/maven/com.atlassian.jira/jira-software-application/pom.properties")
  if content == nil then
    kestrix.log_debug("failed to read pom.properties from " .. file_path .. ": " .. tostring(err))
    return
  end
  local version
  for line in content:gmatch("[^\r\n]+") do
    local v = line:match("^version=(.*)$")
    if v then
      version = trim(v)
      break
    end
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "jira-software",
    version = version,
    namespace = "atlassian",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
