-- wordpress-theme-installation: the Version header of style.css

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

function test_theme_version()
  local f = only("_testdata")
  testing.assert_equals("twentytwentyfour", f.name)
  testing.assert_equals("pkg:generic/wordpress/theme/twentytwentyfour@1.0", f.purl)
end
