-- jenkins-core: Jenkins-Version of jenkins.war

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

function test_three_parts_is_lts()
  local f = only("_testdata/lts")
  testing.assert_equals("jenkins-core-lts", f.name)
  testing.assert_equals("pkg:generic/jenkins/jenkins-core-lts@2.516.2" .. distro(), f.purl)
end

function test_two_parts_is_weekly()
  local f = only("_testdata/weekly")
  testing.assert_equals("jenkins-core", f.name)
  testing.assert_equals("2.516", f.version)
end
