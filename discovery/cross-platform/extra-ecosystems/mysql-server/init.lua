-- mysql-server discovery plug-in.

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
  return "Scans for MySQL and MariaDB server installations"
end

function discover()
  return kestrix.find_files_by_name({ "mysqld", "mariadbd", "mysql_version.h", "mariadb_version.h" })
end

function get_localhost_scan_paths()
  local p = kestrix.get_platform()
  if p == kestrix.platform.WINDOWS then
    return append(program_files("MySQL/MySQL Server/include/mysql_version.h"),
                  program_files("MariaDB/include/mysql/mariadb_version.h"))
  elseif p == kestrix.platform.DARWIN then
    return { "/usr/local/mysql/include/mysql_version.h", "/opt/homebrew/Cellar/mariadb/include/mysql/mariadb_version.h" }
  end
  local paths = {}
  for _, dir in ipairs({ "/usr/sbin", "/usr/bin", "/usr/local/bin" }) do
    append(paths, { dir .. "/mysqld", dir .. "/mariadbd" })
  end
  return paths
end
