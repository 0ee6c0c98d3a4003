-- example discovery plugin
-- Finds the example lock files.

function discover()
  return kestrix.find_files_by_name({"example.lock"})
end
