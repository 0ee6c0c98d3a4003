-- atlassian-server discovery: the webapps' pom.properties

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

function test_products()
  testing.scan_directory("_testdata")
  local events = discover()
  testing.assert_length(events["EventNameFoundConfluence"] or {}, 1)
  testing.assert_nil(events["EventNameFoundJiraCore"])
end
