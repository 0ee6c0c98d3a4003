-- pelnor-ixo-installation: the ixov binary and the editor extensions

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

function test_binary_with_identity_text()
  testing.assert_equals("pkg:generic/pelnor/pelnor-ixo@1.8.0" .. distro(), only("_testdata/cli").purl)
end

function test_ixov_without_identity_text_is_skipped()
  none("_testdata/impostor")
end

function test_editor_extensions()
  testing.assert_equals("2.1.0", only("_testdata/vscode").version)
  testing.assert_equals("2.0.7", only("_testdata/jetbrains").version)
end
