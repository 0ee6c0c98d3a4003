-- mysql-server collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

-- The first run of three dot-separated digit groups in text.
function dotted3(text)
  return kestrix.regex_find(text, "\\d+\\.\\d+\\.\\d+")
end

local rules = {
  mysqld = { name = "mysql-server", binary = { "\\x00MySQL (\\d+\\.\\d+\\.\\d+)\\x00" } },
  mariadbd = { name = "mariadb-server",
               binary = { "\\x00MariaDB (\\d+\\.\\d+\\.\\d+)\\x00", "\\x00(\\d+\\.\\d+\\.\\d+)-MariaDB\\x00" } },
  ["mysql_version.h"] = { name = "mysql-server",
                          header = "#define[ \\t]+MYSQL_SERVER_VERSION[ \\t]+\"(\\d+\\.\\d+\\.\\d+)\"" },
  ["mariadb_version.h"] = { name = "mariadb-server",
                            header = "#define[ \\t]+MYSQL_SERVER_VERSION[ \\t]+\"(\\d+\\.\\d+\\.\\d+)-MariaDB\"" },
}

function collect(file_path)
  local rule = rules[file_path:match("[^/\\]*$")]
  if rule == nil then
    return
  end
  local version
  if rule.header then
    local content = read_whole(file_path)
    local m = content and kestrix.regex_match(content, rule.header)
    version = m and m[2]
  else
    if not is_regular(file_path) then
      return
    end
    for _, pattern in ipairs(rule.binary) do
      local match = kestrix.search_binary(file_path, pattern)
      if match then
        version = dotted3(match)
        break
      end
    end
  end
  if version == nil or version == "" then
    return
  end
  kestrix.push_package({
    name = rule.name,
    version = version,
    namespace = "mysql",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
