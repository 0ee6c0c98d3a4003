-- github-copilot-installation discovery: Copilot extensions, plug-ins and commands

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

function test_copilot_extension_but_not_copilot_chat()
  testing.assert_equals("bin/github-copilot-cli,ext/github.copilot-1.250.0/package.json,"
                        .. "jb/github-copilot,jb/github-copilot/META-INF/plugin.xml", selected("_testdata"))
end
