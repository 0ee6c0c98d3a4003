-- wordpress-plugin-installation discovery plug-in.

function get_scanner_description()
  return "Scans for Wordpress plugins"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_name_icase({ "readme.txt", "readme.md" }) or {}) do
    if kestrix.regex_find((path:gsub("\\", "/")), "(?i)^.*wp-content/plugins/([^/]+)/readme\\.(txt|md)$") then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return {}
  end
  return { "/var/www/html/wp-content/plugins" }
end
