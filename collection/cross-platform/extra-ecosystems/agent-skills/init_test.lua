-- agent-skills: SKILL.md files of agent frameworks

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

local function distro()
  return "?distro=" .. kestrix.get_platform()
end

function test_skill_directly_under_skills()
  local f = only("_testdata/flat")
  testing.assert_equals("weather", f.name)
  testing.assert_equals("", f.version)
  testing.assert_equals("file", f.component_type)
  testing.assert_equals("pkg:generic/agentskills/cross-client/weather", f.purl)
end

function test_nested_skill_keeps_its_levels()
  local f = only("_testdata/nested")
  testing.assert_equals("customize", f.name)
  testing.assert_equals("pkg:generic/agentskills/cross-client/microsoft-foundry/models/deploy-model/customize", f.purl)
end

function test_other_frameworks_keep_their_name()
  testing.assert_equals("pkg:generic/agentskills/claude/pdf", only("_testdata/claude-skill").purl)
  local fw, nested, skill = skill_of("C:\\Users\\me\\.openclaw\\skills\\git\\SKILL.md")
  testing.assert_equals("openclaw", fw)
  testing.assert_equals("", nested)
  testing.assert_equals("git", skill)
  testing.assert_nil(skill_of("/docs/SKILL.md"))
end
