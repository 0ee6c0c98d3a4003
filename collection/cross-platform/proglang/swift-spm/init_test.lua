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

-- Name after the last slash or colon, else the whole location; one pass
-- however long the last segment.
function test_split_location()
  local long = string.rep("a", 100000)
  local cases = { { "https://github.com/apple/swift-nio.git", "swift-nio", "github.com/apple" },
                  { "git@github.com:apple/swift-nio.git", "swift-nio", "github.com/apple" },
                  { "Kit", "Kit", nil },
                  { "https://example.com/team/", "https://example.com/team/", "example.com" },
                  { "https://example.com/" .. long .. "/", "https://example.com/" .. long .. "/", "example.com" },
                  { "https://example.com/" .. long, long, "example.com" } }
  for i, c in ipairs(cases) do
    local name, namespace = split_location(c[1])
    testing.assert_true(name == c[2], "name of case " .. i)
    testing.assert_equals(tostring(c[3]), tostring(namespace), "namespace of case " .. i)
  end
end
