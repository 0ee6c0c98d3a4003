-- apache-struts discovery plug-in.

-- The text after the last slash or backslash.
function base_name(path)
  return path:match("[^/\\]*$")
end

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans Apache Struts based on contents of struts2-core JAR"
end

function discover()
  local out = {}
  for _, path in ipairs(kestrix.find_files_by_suffix({ ".jar" }) or {}) do
    if kestrix.regex_find(base_name(path), "^struts2-core-\\d+\\.\\d+") then
      out[#out + 1] = path
    end
  end
  return out
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return program_files("Apache Software Foundation/")
  end
  return { "/opt/tomcat/", "/usr/share/tomcat/", "/var/lib/tomcat/", "/usr/local/tomcat/", "/opt/wildfly/",
           "/opt/jboss/", "/opt/jetty/" }
end
