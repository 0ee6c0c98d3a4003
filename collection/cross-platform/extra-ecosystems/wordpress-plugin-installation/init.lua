-- wordpress-plugin-installation collection plug-in.

-- The file's content, or nil after a warning (an unreadable file or one over
-- the read cap is never read in part).
function read_whole(path)
  local content, err = kestrix.read_file(path)
  if content == nil then
    kestrix.log_warn("failed to read " .. path .. ": " .. tostring(err))
  end
  return content
end

function collect(file_path)
  local m = kestrix.regex_match((file_path:gsub("\\", "/")), "(?i)^.*wp-content/plugins/([^/]+)/readme\\.(txt|md)$")
  if m == nil then
    return
  end
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  for line in content:gmatch("[^\r\n]+") do
    local v = kestrix.regex_match(line, "(?i)^[ \\t*]*Stable tag:\\s*(\\S*)\\s*$")
    if v and v[2] ~= "" then
      kestrix.push_package({
        name = m[2],
        version = v[2],
        namespace = "wordpress/plugin",
        purl_type = "generic",
        component_type = kestrix.component_types.APPLICATION,
      })
      return
    end
  end
end
