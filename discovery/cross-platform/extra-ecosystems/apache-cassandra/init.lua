-- apache-cassandra discovery plug-in.

-- The text after the last slash or backslash.
function base_name(path)
  return path:match("[^/\\]*$")
end

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function append(list, items)
  for _, v in ipairs(items) do
    list[#list + 1] = v
  end
  return list
end

function get_scanner_description()
  return "Scans Apache Cassandra based on contents of apache-cassandra JAR"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ ".jar" }) or {}) do
    if kestrix.regex_find(base_name(path), "^apache-cassandra-\\d+\\.\\d+") then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return append(program_files("cassandra/lib/"), program_files("apache-cassandra/lib/"))
  elseif p == kestrix.platform.DARWIN then
    return { "/opt/homebrew/Cellar/cassandra/", "/usr/local/Cellar/cassandra/" }
  end
  return { "/usr/share/cassandra/lib/", "/opt/cassandra/lib/" }
end
