-- conda: conda-meta records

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

function test_conda_package_type_and_no_channel()
  local r = testing.scan_directory("_testdata/env")
  testing.assert_length(r.findings, 2)
  local by = {}
  for _, f in ipairs(r.findings) do by[f.name] = f end
  local numpy = by.numpy or {}
  testing.assert_equals("library", numpy.component_type)
  testing.assert_equals("pkg:conda/numpy@1.26.4?build=py311h64a7726_0&subdir=linux-64&type=conda", numpy.purl)
  testing.assert_equals("pkg:conda/zlib@1.2.13?build=hd590300_5&subdir=linux-64&type=tar.bz2", (by.zlib or {}).purl)
end

function test_missing_version_or_broken_json()
  none("_testdata/bad")
end
