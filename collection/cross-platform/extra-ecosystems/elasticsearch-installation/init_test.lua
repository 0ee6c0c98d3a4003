-- elasticsearch-installation: X-Compile-Elasticsearch-Version of the manifest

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

function test_manifest_version()
  local f = only("_testdata/lib")
  testing.assert_equals("elasticsearch", f.name)
  testing.assert_equals("pkg:generic/elastic/elasticsearch@8.11.1" .. distro(), f.purl)
end
