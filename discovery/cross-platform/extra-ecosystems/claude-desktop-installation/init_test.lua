-- claude-desktop-installation discovery: claude.exe of the desktop application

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

function test_install_directories_only()
  testing.assert_equals("Local/AnthropicClaude/app-0.9/claude.exe,Local/Programs/claude-desktop/CLAUDE.EXE",
                        selected("_testdata"))
end
