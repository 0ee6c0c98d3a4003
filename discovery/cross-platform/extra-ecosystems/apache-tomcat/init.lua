-- apache-tomcat discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Apache Tomcat based on contents of catalina.jar"
end

function discover()
  return kestrix.find_files_by_name({ "catalina.jar" })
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
