-- jenkins-core discovery plug-in.

-- rel under Program Files and under Program Files (x86) of the system drive.
function program_files(rel)
  local drive = kestrix.get_system_drive()
  return { drive .. "/Program Files/" .. rel, drive .. "/Program Files (x86)/" .. rel }
end

function get_scanner_description()
  return "Scans for Jenkins installations"
end

function discover()
  return kestrix.find_files_by_name_icase({ "jenkins.war" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return program_files("Jenkins/jenkins.war")
  end
  return { "/usr/share/java/jenkins.war", "/usr/share/jenkins/jenkins.war", "/usr/lib/jenkins/jenkins.war" }
end
