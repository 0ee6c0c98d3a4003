-- claude-desktop-installation: claude.exe's version resource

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

function test_product_version_string()
  testing.assert_equals("pkg:generic/anthropic/claude-desktop@0.9.3" .. distro(), only("_testdata").purl)
end

function test_string_table_before_fixed_version()
  testing.assert_equals("1.2.3", pe_version({ product_version = "1.2.3.0", string_table = { ["040904b0"] = { ProductVersion = "1.2.3" } } }))
  testing.assert_equals("1.2.3.0", pe_version({ product_version = "1.2.3.0", string_table = { ["040904b0"] = { ProductVersion = "" } } }))
  testing.assert_equals("1.2.3.0", pe_version({ product_version = "1.2.3.0" }))
end
