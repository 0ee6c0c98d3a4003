-- atlassian-server discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Atlassian base products (Confluence, Jira Core)"
end

local products = {
  { product = "Confluence", suffix = "confluence/META-INF/maven/com.atlassian.confluence/confluence-webapp/pom.properties",
    event = "EventNameFoundConfluence" },
  { product = "Jira", suffix = "atlassian-jira/META-INF/maven/com.atlassian.jira/atlassian-jira-webapp/pom.properties",
    event = "EventNameFoundJiraCore" },
}

function discover()
  local events = {}
  for _, p in ipairs(products) do
    local found = kestrix.find_files_by_suffix({ p.suffix }) or {}
    if #found > 0 then
      events[p.event] = found
    end
  end
  return events
end

function get_localhost_scan_paths()
  local platform = kestrix.get_platform()
  local paths = {}
  for _, p in ipairs(products) do
    local roots
    if platform == kestrix.platform.WINDOWS then
      roots = program_files("Atlassian/" .. p.product .. "/")
    elseif platform == kestrix.platform.DARWIN then
      roots = { "/opt/atlassian/" .. p.product:lower() .. "/" }
    else
      roots = { "/opt/atlassian/" .. p.product:lower() .. "/", "/usr/local/atlassian/" .. p.product:lower() .. "/" }
    end
    for _, r in ipairs(roots) do
      paths[#paths + 1] = r .. p.suffix
    end
  end
  return paths
end
