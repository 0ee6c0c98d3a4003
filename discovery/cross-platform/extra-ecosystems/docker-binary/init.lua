-- docker-binary discovery plug-in.

function get_scanner_description()
  return "Scans docker binaries"
end

function discover()
  return kestrix.find_files_by_name({ "docker", "dockerd", "containerd", "runc", "docker.exe", "dockerd.exe" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return { "C:\\Program Files\\Docker\\" }
  end
  return { "/usr/bin", "/usr/local/bin" }
end
