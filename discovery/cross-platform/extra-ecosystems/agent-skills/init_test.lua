-- agent-skills discovery: skill definitions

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

function test_skill_files()
  testing.assert_equals("home/u/.claude/skills/pdf/SKILL.md", selected("_testdata"))
end
