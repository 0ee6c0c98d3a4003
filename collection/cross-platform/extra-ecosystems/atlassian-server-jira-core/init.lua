-- atlassian-server-jira-core collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

function subscribe_to_event()
  return "EventNameFoundJiraCore"
end

function collect(file_path)
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  local version
  for line in content:gmatch("[^\r\n]+") do
    if line:sub(1, 8) == "version=" then
      version = line:sub(9)
      break
    end
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = "jira-core",
    version = version,
    namespace = "atlassian",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
