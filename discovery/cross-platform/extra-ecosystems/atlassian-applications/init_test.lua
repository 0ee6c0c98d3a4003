-- atlassian-applications discovery: Jira application JARs on their edition's event

-- The selected paths below _testdata, sorted and joined with commas.
local function selected(dir)
  testing.scan_directory(dir)
  local names = {}
  for _, p in ipairs(discover()) do
    names[#names + 1] = p:match("_testdata/(.*)$") or p
  end
  table.sort(names)
  return table.concat(names, ",")
end

function test_editions()
  testing.scan_directory("_testdata")
  local events = discover()
  testing.assert_length(events["EventNameFoundJiraSoftware"] or {}, 1)
  testing.assert_length(events["EventNameFoundJiraServiceManagement"] or {}, 1)
end
