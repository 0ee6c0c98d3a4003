-- elasticsearch-installation discovery plug-in.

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
  return "Scans Elasticsearch based on contents of elasticsearch jar file"
end

function get_scanner_name()
  return "elasticsearch"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ ".jar" }) or {}) do
    if kestrix.regex_find(base_name(path), "^elasticsearch-\\d+\\.\\d+\\.\\d+") then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return append(program_files("Elastic/elasticsearch/lib/"), { kestrix.get_system_drive() .. "/elasticsearch/" })
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/var/lib/elasticsearch/lib/" }
  end
  return { "/usr/share/elasticsearch/lib/", "/opt/elasticsearch/lib/", "/etc/elasticsearch/lib/" }
end
