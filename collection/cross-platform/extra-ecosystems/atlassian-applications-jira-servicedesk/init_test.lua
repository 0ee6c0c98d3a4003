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
