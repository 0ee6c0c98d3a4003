-- docker-binary: the linker's version stamps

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

function test_docker_cli()
  local r = testing.scan_directory("_testdata/bin")
  local by = {}
  for _, f in ipairs(r.findings) do by[f.name] = f end
  testing.assert_equals("pkg:generic/docker/docker@24.0.7-1", (by.docker or {}).purl)
  testing.assert_equals("pkg:generic/docker/runc@1.1.12", (by.runc or {}).purl)
end

function test_windows_dockerd_keeps_its_exe_name()
  local f = only("_testdata/windows")
  testing.assert_equals("dockerd.exe", f.name)
  testing.assert_equals("pkg:generic/docker/dockerd.exe@25.0.3", f.purl)
end
