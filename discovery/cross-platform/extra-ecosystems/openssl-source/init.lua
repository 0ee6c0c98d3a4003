-- openssl-source discovery plug-in.

function get_scanner_description()
  return "Scans for openssl installations compiled from source"
end

function discover()
  return kestrix.find_files_by_suffix({ "openssl/opensslv.h" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    return { drive .. "/Program Files/OpenSSL-Win64/include/openssl/opensslv.h",
             drive .. "/Program Files (x86)/OpenSSL-Win32/include/openssl/opensslv.h" }
  end
  local paths = {}
  for _, prefix in ipairs({ "/usr/local", "/usr/local/ssl", "/usr/local/openssl", "/usr/local/opt/openssl", "/usr" }) do
    paths[#paths + 1] = prefix .. "/include/openssl/opensslv.h"
  end
  return paths
end
