-- wordpress-installation discovery plug-in.

function get_scanner_description()
  return "Scans for Wordpress"
end

function discover()
  return kestrix.find_files_by_suffix({ "wp-includes/version.php" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return {}
  end
  return { "/var/www/html/wp-includes/version.php" }
end
