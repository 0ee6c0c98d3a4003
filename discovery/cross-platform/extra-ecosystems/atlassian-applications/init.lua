-- atlassian-applications discovery plug-in.

-- The text after the last slash or backslash.
function base_name(path)
  return path:match("[^/\\]*$")
end

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Atlassian application editions (Jira Software, Jira Service Management)"
end

local editions = {
  { prefix = "jira-software-application-", event = "EventNameFoundJiraSoftware", dir = "jira-software-application" },
  { prefix = "jira-servicedesk-application-", event = "EventNameFoundJiraServiceManagement",
    dir = "jira-servicedesk-application" },
}

function discover()
  local events = {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ ".jar" }) or {}) do
    local base = base_name(path)
    for _, e in ipairs(editions) do
      if base:sub(1, #e.prefix) == e.prefix then
        events[e.event] = events[e.event] or {}
        table.insert(events[e.event], path)
        break
      end
    end
  end
  return events
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  local roots
  if p == kestrix.platform.WINDOWS then
    roots = program_files("Atlassian/Jira/")
  elseif p == kestrix.platform.DARWIN then
    roots = { "/opt/atlassian/jira/" }
  else
    roots = { "/opt/atlassian/jira/", "/usr/local/atlassian/jira/" }
  end
  local paths = {}
  for _, r in ipairs(roots) do
    for _, e in ipairs(editions) do
      paths[#paths + 1] = r .. "atlassian-jira/WEB-INF/application-installation/" .. e.dir
    end
  end
  return paths
end
