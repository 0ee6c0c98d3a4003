-- redis discovery plug-in.

function get_scanner_description()
  return "Scans for Redis server installations"
end

-- Debian's redis-server is a link to redis-check-rdb beside it. Links are
-- not in the file list, so the link is looked for where its target is.
function discover()
  local out = kestrix.find_files_by_name({ "redis-server" }) or {}
  for _, real in ipairs(kestrix.find_files_by_name({ "redis-check-rdb" }) or {}) do
    local link = real:sub(1, #real - #"redis-check-rdb") .. "redis-server"
    local st = kestrix.file_stat(link)
    if st and not st.is_regular and not st.is_dir then
      out[#out + 1] = link
    end
  end
  return out
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.DARWIN then
    return { "/usr/local/bin/redis-server", "/opt/homebrew/bin/redis-server" }
  end
  return { "/usr/bin/redis-server", "/usr/local/bin/redis-server", "/opt/redis/bin/redis-server" }
end
