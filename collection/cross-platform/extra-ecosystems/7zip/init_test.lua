-- 7zip: the product version of 7z.exe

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

function test_product_version()
  local f = only("_testdata/7-Zip")
  testing.assert_equals("7zip", f.name)
  testing.assert_equals("pkg:generic/7zip/7zip@23.1.0.0" .. distro(), f.purl)
end

function test_not_a_pe_file_gives_nothing()
  none("_testdata/script")
end
