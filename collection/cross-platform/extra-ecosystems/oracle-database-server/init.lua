-- oracle-database-server collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local match = kestrix.search_binary(file_path, "RDBMS_(\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+)DBRU")
      or kestrix.search_binary_raw(file_path, "(\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+)")
  local version = match and kestrix.regex_find(match, "\\d+\\.\\d+\\.\\d+\\.\\d+\\.\\d+")
  if version == nil then
    return
  end
  kestrix.push_package({
    name = "database",
    version = version,
    namespace = "oracle",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  })
end
