-- redis discovery plug-in.

function get_scanner_description()
  return "Scans for Redis server installations"
end

function discover()
  return kestrix.find_files_by_name({ "redis-server" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.DARWIN then
    return { "/usr/local/bin/redis-server", "/opt/homebrew/bin/redis-server" }
  end
  return { "/usr/bin/redis-server", "/usr/local/bin/redis-server", "/opt/redis/bin/redis-server" }
end
