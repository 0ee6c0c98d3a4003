-- openssl-source: opensslv.h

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

function test_openssl3_header()
  local f = only("_testdata/v3")
  testing.assert_equals("pkg:generic/openssl/openssl@3.0.15", f.purl)
  testing.assert_equals("3.0.15-dev", f.properties[kestrix.properties.OPENSSL_FULL_VERSION])
end

function test_legacy_number_of_1_1_1()
  local f = only("_testdata/v111")
  testing.assert_equals("1.1.1", f.version)
  testing.assert_equals("OpenSSL 1.1.1w  11 Sep 2023", f.properties[kestrix.properties.OPENSSL_FULL_VERSION])
end

function test_same_full_version_is_not_repeated()
  testing.assert_nil(only("_testdata/plain").properties[kestrix.properties.OPENSSL_FULL_VERSION])
end

function test_no_version()
  none("_testdata/none")
end
