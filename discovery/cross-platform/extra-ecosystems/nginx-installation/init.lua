-- nginx-installation discovery plug-in.

function get_scanner_description()
  return "Scans for Nginx installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_name({ "nginx", "nginx.exe" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    local paths = { drive .. "/nginx/nginx.exe" }
    for _, e in ipairs(kestrix.read_dir(drive .. "/") or {}) do
      if e.is_dir and kestrix.regex_find(e.name, "^nginx-\\d+\\.\\d+\\.\\d+$") then
        paths[#paths + 1] = drive .. "/" .. e.name .. "/nginx.exe"
      end
    end
    return paths
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/etc/nginx/nginx" }
  end
  return { "/usr/sbin/nginx", "/usr/local/nginx", "/usr/local/etc/nginx", "/usr/local/nginx/nginx",
           "/usr/local/nginx/sbin/nginx", "/etc/nginx/nginx" }
end
