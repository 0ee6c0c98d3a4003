-- mysql-server discovery: server executables and version headers

-- The selected paths below _testdata, sorted and joined with commas.
local function selected(dir)
  testing.scan_directory(dir)
  local names = {}
  for _, p in ipairs(discover()) do
    names[#names + 1] = p:match("_testdata/(.*)$") or p
  end
  table.sort(names)
  return table.concat(names, ",")
end

function test_names()
  testing.assert_equals("include/mariadb_version.h,include/mysql_version.h,usr/sbin/mariadbd,usr/sbin/mysqld",
                        selected("_testdata"))
end
