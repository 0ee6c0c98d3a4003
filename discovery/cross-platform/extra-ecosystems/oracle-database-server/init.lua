-- oracle-database-server discovery plug-in.

function get_scanner_description()
  return "Scans Oracle Database Server based on contents of oracle binary"
end

function discover()
  return kestrix.find_files_by_name({ "orion", "orion.exe" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    local drive = kestrix.get_system_drive()
    return { drive .. "/app", drive .. "/oracle" }
  end
  return { "/opt/oracle/product", "/u01/app/oracle/product" }
end
