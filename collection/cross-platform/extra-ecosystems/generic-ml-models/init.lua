-- generic-ml-models collection plug-in: model files told apart by their first bytes.

-- The first n bytes (fewer when the file is shorter); a read may return less than asked.
function head(path, n)
  local f, err = kestrix.open_file(path)
  if f == nil then
    return nil, err
  end
  local data = ""
  while #data < n do
    local chunk = f:read(n - #data)
    if chunk == nil or chunk == "" then
      break
    end
    data = data .. chunk
  end
  f:close()
  return data
end

function model_kind(b)
  if b:sub(1, 4) == "GGUF" then
    return "gguf"
  elseif b:sub(1, 8) == "\137HDF\r\n\26\n" then
    return "hdf5"
  elseif #b >= 9 and b:sub(9, 9) == "{" and b:sub(1, 8) ~= string.rep("\0", 8) then
    return "safetensors"
  elseif b:sub(1, 2) == "PK" then
    return "pytorch"
  elseif b:byte(1) == 0x80 then
    return "pytorch-pickle"
  elseif b:byte(1) == 0x08 then
    return "onnx"
  end
  return nil
end

function collect(file_path)
  local b, err = head(file_path, 9)
  if b == nil then
    kestrix.log_warn("skipping " .. file_path .. ": failed to open file: " .. tostring(err))
    return
  end
  if #b < 8 then
    kestrix.log_warn(string.format("skipping %s: file too small (%d bytes) to identify by magic bytes", file_path, #b))
    return
  end
  if not model_kind(b) then
    kestrix.log_warn("skipping " .. file_path .. ": file does not match any known ML model magic bytes")
    return
  end
  kestrix.push_package({
    name = file_path:match("[^/\\]*$"),
    purl_type = kestrix.purl_types.NONE,
    component_type = kestrix.component_types.MACHINE_LEARNING_MODEL,
  })
end
