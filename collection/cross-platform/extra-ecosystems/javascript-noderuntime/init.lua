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

local version_pattern = "node\\.js/v(\\d+\\.\\d+\\.\\d+)"

-- Debian's node is a small launcher linked to libnode.so.N, which holds the
-- version: the library the launcher names, found in the target.
function library_match(file_path)
  local needed = kestrix.search_binary_raw(file_path, "libnode\\.so\\.[0-9]+")
  if needed == nil then
    return nil
  end
  for _, lib in ipairs(kestrix.find_files_by_name({ needed }) or {}) do
    local match = kestrix.search_binary(lib, version_pattern)
    if match then
      return match
    end
  end
  return nil
end

function collect(file_path)
  if not is_regular(file_path) then
    return
  end
  local match = kestrix.search_binary(file_path, version_pattern) or library_match(file_path)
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
