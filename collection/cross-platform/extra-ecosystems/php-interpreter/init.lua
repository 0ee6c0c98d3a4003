-- php-interpreter collection plug-in.

-- The first run of three dot-separated digit groups in text.
function dotted3(text)
  return kestrix.regex_find(text, "\\d+\\.\\d+\\.\\d+")
end

function collect(file_path)
  -- Directories named php (/etc/php, /usr/lib/php) are no interpreters.
  local st = kestrix.file_stat(file_path)
  if st and st.is_dir then
    return
  end
  local match, err = kestrix.search_binary(file_path, "X-Powered-By: PHP/(\\d+\\.\\d+\\.\\d+)")
  if match == nil then
    if err then
      kestrix.log_warn("failed to read " .. file_path .. ": " .. err)
    end
    return
  end
  local version = dotted3(match)
  kestrix.push_package({
    name = "php",
    version = version,
    namespace = "php",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
