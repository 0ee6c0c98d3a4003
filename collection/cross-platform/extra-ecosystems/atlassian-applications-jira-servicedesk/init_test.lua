-- atlassian-applications-jira-servicedesk: the pom.properties inside the application JAR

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

function test_pom_version()
  local f = only("_testdata")
  testing.assert_equals("jira-service-management", f.name)
  testing.assert_equals("pkg:generic/atlassian/jira-service-management@5.12.2" .. distro(), f.purl)
end

-- Blanks come off both ends; a long run of them inside the text costs one
-- pass, not one pass per blank.
function test_trim_is_linear()
  local run = string.rep(" ", 100000)
  local cases = { { " \t1.0 \v", "1.0" }, { "", "" }, { run, "" }, { "a" .. run .. "b" .. run, "a" .. run .. "b" } }
  for i, c in ipairs(cases) do
    testing.assert_true(trim(c[1]) == c[2], "case " .. i)
  end
end
