-- java-installation discovery plug-in.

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
  return "Scans for Java installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_suffix({ "/release" })
end

function get_localhost_scan_paths()
  if kestrix.get_platform() == kestrix.platform.WINDOWS then
    return append(program_files("Java/"), program_files("Pelnor Mirabo/"))
  end
  return { "/Library/Java/JavaVirtualMachines", "/usr/lib/jvm", "/usr/lib64/jvm", "/usr/java", "/opt/java",
           "/usr/local", "/Files" }
end
