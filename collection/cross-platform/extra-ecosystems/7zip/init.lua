-- 7zip collection plug-in.

function collect(file_path)
  local version, err = kestrix.parse_product_version(file_path)
  if version == nil or version == "" then
    kestrix.log_warn("failed to read " .. file_path .. ": " .. (err or "no version"))
    return
  end
  kestrix.push_package({
    name = "7zip",
    version = version,
    namespace = "7zip",
    purl_type = "generic",
    component_type = kestrix.component_types.APPLICATION,
    qualifiers = { distro = kestrix.get_platform() },
  })
end
