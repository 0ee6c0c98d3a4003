-- apache-tomcat discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Apache Tomcat based on contents of catalina.jar"
end

-- Debian's catalina.jar is a link in /usr/share/tomcat10/lib. Links are not
-- in the file list, so the link is looked for in the listed lib folders of
-- a tomcat folder, named with or without its version.
function discover()
  local out = kestrix.find_files_by_name({ "catalina.jar" }) or {}
  for _, dir in ipairs(kestrix.find_files_by_path_regex({ "[/\\\\]tomcat[0-9.]*[/\\\\]lib$" }) or {}) do
    local link = dir .. "/catalina.jar"
    local st = kestrix.file_stat(link)
    if st and not st.is_regular and not st.is_dir then
      out[#out + 1] = link
    end
  end
  return out
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return program_files("Apache Software Foundation/")
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/tomcat/lib/", "/Library/Tomcat/lib/" }
  end
  return { "/usr/share/tomcat/lib/", "/opt/tomcat/lib/", "/var/lib/tomcat/lib/" }
end
