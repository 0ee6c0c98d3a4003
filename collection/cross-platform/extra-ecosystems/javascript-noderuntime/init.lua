-- javascript-noderuntime collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

-- The first run of three dot-separated digit groups in text.
function dotted3(text)
  return kestrix.regex_find(text, "\\d+\\.\\d+\\.\\d+")
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local match = kestrix.search_binary(file_path, "node\\.js/v(\\d+\\.\\d+\\.\\d+)")
  if match == nil then
    return
  end
  local version = dotted3(match)
  kestrix.push_package({
    name = "node",
    version = version,
    namespace = "nodejs",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
  })
end
