-- metabase discovery plug-in.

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
  return "Scans Metabase based on contents of metabase.jar"
end

function discover()
  return kestrix.find_files_by_name_icase({ "metabase.jar" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return append(program_files("Metabase/metabase.jar"), { kestrix.get_system_drive() .. "/metabase/metabase.jar" })
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/metabase/metabase.jar", "/opt/metabase/metabase.jar" }
  end
  return { "/app/metabase.jar", "/opt/metabase/metabase.jar", "/usr/local/metabase/metabase.jar",
           "/var/lib/metabase/metabase.jar" }
end
