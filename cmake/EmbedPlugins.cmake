# cmake -DROOT=<source dir> -DOUT=<file.cpp> [-DNONE=ON] -P EmbedPlugins.cmake
# Writes the built-in plug-in tree (ROOT/discovery and ROOT/collection,
# without the _testdata fixture folders) into a C++ source as byte arrays,
# so the program reads no plug-in file from disk at run time.
file(GLOB_RECURSE _files RELATIVE ${ROOT} ${ROOT}/discovery/* ${ROOT}/collection/*)
list(FILTER _files EXCLUDE REGEX "(^|/)_testdata(/|$)")
# -DNONE=ON: no file (the benchmark baseline build).
if(NONE)
  set(_files "")
endif()
list(SORT _files)
set(_body "")
set(_table "")
set(_i 0)
foreach(_f ${_files})
  file(READ ${ROOT}/${_f} _hex HEX)
  string(LENGTH "${_hex}" _n)
  math(EXPR _bytes "${_n} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _arr "${_hex}")
  string(APPEND _body "const char f${_i}[] = {${_arr}0};\n")
  string(APPEND _table "    {\"${_f}\", std::string_view(f${_i}, ${_bytes})},\n")
  math(EXPR _i "${_i} + 1")
endforeach()
set(_src "// Generated from the plug-in tree by cmake/EmbedPlugins.cmake; do not edit.
#include \"internal/luaplugin/embedded.h\"

namespace kestrix::luaplugin {
namespace {
${_body}}  // namespace

const std::vector<EmbeddedFile>& EmbeddedFiles() {
  static const std::vector<EmbeddedFile> files = {
${_table}  };
  return files;
}

}  // namespace kestrix::luaplugin
")
# Rewrite only on change, so an unchanged tree recompiles nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
  if(_old STREQUAL _src)
    return()
  endif()
endif()
file(WRITE ${OUT} "${_src}")
