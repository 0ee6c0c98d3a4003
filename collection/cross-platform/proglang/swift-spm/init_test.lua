-- swift-spm: Package.resolved pins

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

function test_version_1_pins_keep_the_repository_case()
  local f = only("_testdata/v1")
  testing.assert_equals("Alamofire", f.name)
  testing.assert_equals("library", f.component_type)
  testing.assert_equals("pkg:swift/github.com/Alamofire/Alamofire@5.8.1", f.purl)
end

function test_version_2_remote_pins_only()
  local r = testing.scan_directory("_testdata/v2")
  testing.assert_length(r.findings, 2)
  local by = {}
  for _, f in ipairs(r.findings) do by[f.name] = f end
  testing.assert_equals("pkg:swift/github.com/apple/swift-argument-parser@1.3.0", (by["swift-argument-parser"] or {}).purl)
  testing.assert_equals("pkg:swift/gitlab.example.com/team/Kit@2.0.0", (by["Kit"] or {}).purl)
end
