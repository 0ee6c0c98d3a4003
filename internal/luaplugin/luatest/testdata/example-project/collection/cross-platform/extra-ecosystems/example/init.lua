-- example collection plugin
-- Reports one package per "name==version" line of an example lock file.

function collect(file_path)
  local content = kestrix.read_file(file_path)
  if content == nil then
    return
  end
  for line in content:gmatch("[^\r\n]+") do
    local pkg, version = line:match("^%s*([^=%s]+)==([^%s]+)%s*$")
    if pkg then
      kestrix.push_package({
        name = pkg,
        version = version,
        purl_type = "generic",
        namespace = "example",
        component_type = kestrix.component_types.APPLICATION,
      })
    end
  end
end
