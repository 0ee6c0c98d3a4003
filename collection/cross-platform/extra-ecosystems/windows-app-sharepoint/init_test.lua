-- windows-app-sharepoint: Microsoft.SharePoint.dll

local function only(dir)
  local r = testing.scan_directory(dir)
  testing.assert_length(r.findings, 1, dir)
  return r.findings[1] or {}
end

local function none(dir)
  testing.assert_length(testing.scan_directory(dir).findings, 0, dir)
end

function test_product_version()
  testing.assert_equals("pkg:generic/microsoft/sharepoint@16.0.17928.20114", only("_testdata").purl)
end
