-- javascript-noderuntime: the node.js/v<version> stamp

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

function test_node_binary()
  local f = only("_testdata/bin")
  testing.assert_equals("node", f.name)
  testing.assert_equals("pkg:generic/nodejs/node@18.19.0", f.purl)
end
