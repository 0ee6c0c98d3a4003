-- conda collection plug-in.

function collect(file_path)
  local content, err = kestrix.read_file(file_path)
  if content == nil then
    kestrix.log_debug("failed to read conda-meta file: " .. file_path .. ": " .. tostring(err))
    return
  end
  local record = kestrix.json_decode(content)
  if type(record) ~= "table" then
    kestrix.log_debug("failed to parse conda-meta JSON: " .. file_path)
    return
  end
  local name, version = record.name, record.version
  if type(name) ~= "string" or name == "" or version == nil or tostring(version) == "" then
    kestrix.log_debug("skipping conda-meta file with missing name or version: " .. file_path)
    return
  end
  local q = {}
  if type(record.build) == "string" and record.build ~= "" then q.build = record.build end
  if type(record.subdir) == "string" and record.subdir ~= "" then q.subdir = record.subdir end
  local url = type(record.url) == "string" and record.url or ""
  if url:sub(-6) == ".conda" then
    q.type = "conda"
  elseif url:sub(-8) == ".tar.bz2" then
    q.type = "tar.bz2"
  end
  kestrix.push_package({
    name = name,
    version = tostring(version),
    purl_type = "conda",
    component_type = kestrix.component_types.LIBRARY,
    qualifiers = q,
  })
end
