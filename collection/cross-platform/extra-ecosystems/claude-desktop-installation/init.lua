-- claude-desktop-installation collection plug-in: Claude.exe's version resource.

-- A ProductVersion of a string table (in a fixed order of tables), else the fixed product version.
function pe_version(info)
  local keys = {}
  for k in pairs(info.string_table or {}) do
    keys[#keys + 1] = k
  end
  table.sort(keys)
  for _, k in ipairs(keys) do
    local v = info.string_table[k].ProductVersion
    if type(v) == "string" and v ~= "" then
      return v
    end
  end
  return info.product_version
end

function collect(file_path)
  local st = kestrix.file_stat(file_path)
  if st == nil or st.is_dir then
    return
  end
  if (file_path:match("[^/\\]*$")):lower() ~= "claude.exe" then
    return
  end
  local info = kestrix.get_pe_version_info(file_path)
  local version = info and pe_version(info)
  if version == nil or version == "" then
    kestrix.log_debug("no PE version info for " .. file_path)
    return
  end
  kestrix.push_package({
    name = "claude-desktop",
    version = version,
    namespace = "anthropic",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
