-- cursor-installation discovery: Cursor install paths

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

function test_install_paths_only()
  -- directories named like the program are selected too; the collector skips them
  testing.assert_equals("opt/cursor,opt/cursor/resources/app/package.json,usr/share/cursor,usr/share/cursor/cursor",
                        selected("_testdata"))
end
