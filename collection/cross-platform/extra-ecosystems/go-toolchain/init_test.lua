-- go-toolchain: the go/VERSION file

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

function test_go_prefix_removed_no_namespace()
  local f = only("_testdata/usr/local")
  testing.assert_equals("go", f.name)
  testing.assert_equals("1.20.4", f.version)
  testing.assert_equals("pkg:generic/go@1.20.4", f.purl)
end
