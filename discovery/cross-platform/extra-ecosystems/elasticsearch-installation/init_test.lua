-- elasticsearch-installation discovery: the elasticsearch JAR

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

function test_scanner_name_and_selection()
  testing.assert_equals("elasticsearch", get_scanner_name())
  testing.assert_equals("lib/elasticsearch-8.11.1.jar", selected("_testdata"))
end
