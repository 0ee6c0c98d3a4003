-- openssh-installation: the OpenSSH_<version> stamp of sshd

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

-- Debian's sshd holds "OpenSSH_9.2 %s, %s" before its release text.
function test_portable_version()
  local f = only("_testdata/linux")
  testing.assert_equals("openssh", f.name)
  testing.assert_equals("pkg:generic/openssh/openssh@9.2p1", f.purl)
end

function test_windows_stamp_first()
  testing.assert_equals("9.5p1", only("_testdata/windows").version)
end

function test_bare_release()
  testing.assert_equals("8.1", only("_testdata/bare").version)
end
