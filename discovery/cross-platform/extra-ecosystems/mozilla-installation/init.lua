-- mozilla-installation discovery plug-in.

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
  return "Scans for Mozilla Firefox, Firefox ESR, and Thunderbird installations occurring outside of a package manager"
end

function discover()
  return kestrix.find_files_by_name({ "application.ini" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return append(program_files("Mozilla Firefox/"), program_files("Mozilla Thunderbird/"))
  elseif p == kestrix.platform.DARWIN then
    local paths = { "/Applications/Firefox.app/Contents/Resources/", "/Applications/Thunderbird.app/Contents/Resources/" }
    return append(paths, kestrix.resolve_glob_paths({ "/Users/*/Applications/Firefox.app/Contents/Resources/",
                                                      "/Users/*/Applications/Thunderbird.app/Contents/Resources/" }) or {})
  end
  return { "/usr/lib/firefox/", "/usr/lib/firefox-esr/", "/usr/lib/thunderbird/", "/usr/lib64/firefox/",
           "/usr/lib64/thunderbird/", "/opt/firefox/", "/opt/thunderbird/", "/usr/local/lib/firefox/",
           "/usr/local/lib/thunderbird/" }
end
