-- mongodb-server discovery plug-in.

function get_scanner_description()
  return "Scans for MongoDB Server installations"
end

function discover()
  return kestrix.find_files_by_name({ "mongod", "mongod.exe" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return { kestrix.get_system_drive() .. "/Program Files/MongoDB/Server/bin/mongod.exe" }
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/bin/mongod", "/opt/homebrew/bin/mongod" }
  end
  return { "/usr/bin/mongod", "/usr/local/bin/mongod" }
end
