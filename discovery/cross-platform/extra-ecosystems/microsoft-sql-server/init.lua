-- microsoft-sql-server discovery plug-in.

function get_scanner_description()
  return "Scans for Microsoft SQL Server installations via Windows Registry"
end

function get_scanner_groups()
  return { kestrix.groups.PACKAGE_COLLECTOR }
end

-- The collector reads the registry; this path only makes it run once.
function discover()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return { "__windows_registry_scan__" }
  end
  return {}
end

function get_localhost_scan_paths()
  return {}
end
