-- go-toolchain collection plug-in.

-- Only a plain file is read; a stat failure, a directory or a link yields nothing.
function is_regular(path)
  local st = kestrix.file_stat(path)
  return st ~= nil and st.is_regular == true
end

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
  if not is_regular(file_path) then
    return
  end
  local content = read_whole(file_path)
  if content == nil then
    return
  end
  for line in content:gmatch("[^\r\n]+") do
    if line:sub(1, 2) == "go" then
      local version = line:sub(3)
      if version ~= "" then
        kestrix.push_package({
          name = "go",
          version = version,
          purl_type = "generic",
          component_type = kestrix.component_types.APPLICATION,
        })
      end
      return
    end
  end
end
