-- openssh-installation discovery plug-in.

function get_scanner_description()
  return "Scans for OpenSSH installations"
end

function discover()
  return kestrix.find_files_by_name({ "sshd", "sshd.exe" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    return { drive .. "/Windows/System32/OpenSSH/sshd.exe", drive .. "/Program Files/OpenSSH/sshd.exe",
             drive .. "/Program Files/OpenSSH-Win64/sshd.exe" }
  end
  return { "/usr/sbin/sshd", "/usr/local/sbin/sshd" }
end
