-- swift-spm discovery: Package.resolved outside the build cache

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

function test_build_cache_left_out()
  testing.assert_equals("app/Package.resolved", selected("_testdata"))
end
