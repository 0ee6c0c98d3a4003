# A folder's target is named after the folder (internal/dirwalk ->
# kx_internal_dirwalk) so targets can be found by path; in a family
# (cmake/Families.cmake) that name stands for the family's library.
function(kx_target_name out dir)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${dir})
  string(REGEX REPLACE "[/.-]" "_" _name "${_rel}")
  set(${out} "kx_${_name}" PARENT_SCOPE)
endfunction()

# The cloud client stack runs only with --scan-sbom, where the network sets
# the pace. Made for size it is 1.2 MB less of the program, which every scan
# maps and hashes (the tool component's SHA-256) at its start.
set(KX_SIZE_OPTIMISED_DIRS zel-sdk-v2 wexby pkg/quillanscanclient)

# Test code is built with no debug info: a failing check names its own file
# and line. Test programs are built at -O0, their code under test being the
# libraries', built as the program's; test-only libraries (fixtures, fakes)
# at -O1, for the benchmarks that read through them. Against -O2 -g that took
# over a third off compiling the tests, which on two processors with a cold
# compiler cache otherwise runs past CI's half hour (-O0 takes a tenth off
# -O1). The sanitizer builds keep -O2 -g, for the same code paths and for line
# numbers in their reports.
function(kx_test_code_options target level)
  if(NOT KX_SANITIZED)
    target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo,Release>:${level};-g0>")
  endif()
endfunction()

# Headers compiled once (target_precompile_headers): the standard headers
# that a third of the files or more read, and for the tests gtest and gmock.
# Measured on samples of ten files, CPU time: libraries 35.0 s without, 24.6 s
# with; tests 66.8 s without, 48.0 s with (51.4 s with the JSON library too,
# which a fifth of them read: loading the larger header costs the others more).
# Every library of one optimisation, and every test program, reuses one
# compilation of them, made by a target of its own.
set(KX_PCH_HEADERS
  <algorithm> <any> <array> <atomic> <cerrno> <chrono> <compare> <condition_variable> <cstdint> <cstdlib>
  <cstring> <filesystem> <fstream> <functional> <istream> <iterator> <map> <memory> <mutex> <optional>
  <ostream> <semaphore> <set> <sstream> <stop_token> <string> <string_view> <thread> <tuple> <type_traits>
  <unordered_map> <utility> <variant> <vector>)
set(KX_PCH_TEST_HEADERS ${KX_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# kx_use_pch(target kind): kind is lib, lib_size (-Os) or test.
function(kx_use_pch target kind)
  set(_owner kx_pch_${kind})
  if(NOT TARGET ${_owner})
    add_library(${_owner} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    # -pthread (_REENTRANT), as every user has it through the libraries it
    # links: GCC uses a precompiled header only under the macros it was made
    # with (-Winvalid-pch makes a mismatch an error).
    target_compile_options(${_owner} PRIVATE -pthread)
    if(kind STREQUAL "test")
      kx_test_code_options(${_owner} -O0)
      target_link_libraries(${_owner} PRIVATE GTest::gmock)
      target_precompile_headers(${_owner} PRIVATE ${KX_PCH_TEST_HEADERS})
    else()
      if(kind STREQUAL "lib_size")
        target_compile_options(${_owner} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
      endif()
      target_precompile_headers(${_owner} PRIVATE ${KX_PCH_HEADERS})
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${_owner})
endfunction()

# kx_without_pch(a.cpp ...): sources of this folder compiled without the
# precompiled headers. GCC 12 inlines std::string differently with them and
# then warns falsely (-Warray-bounds) at some push_back of a literal.
function(kx_without_pch)
  foreach(_s ${ARGN})
    get_filename_component(_a ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_source_files_properties(${_a} TARGET_DIRECTORY ${KX_LIB} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
endfunction()

function(kx_size_optimised out dir)
  file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${dir})
  set(${out} OFF PARENT_SCOPE)
  foreach(_dir ${KX_SIZE_OPTIMISED_DIRS})
    if(_rel STREQUAL _dir OR _rel MATCHES "^${_dir}/")
      set(${out} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Sources as absolute paths, for a target made in another folder; what the
# folder set on its sources (made by a command, an object to link) is set
# where that target was made too.
function(kx_absolute_sources out target)
  set(_abs)
  foreach(_s ${ARGN})
    get_filename_component(_a ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _abs ${_a})
    get_source_file_property(_ext ${_a} EXTERNAL_OBJECT)
    if(_ext)
      set_source_files_properties(${_a} TARGET_DIRECTORY ${target} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    endif()
  endforeach()
  set(${out} ${_abs} PARENT_SCOPE)
endfunction()

# The family's library, made by its first folder.
function(kx_family_library family)
  set(target kx_${family})
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  kx_family_deps(_deps ${family})
  target_link_libraries(${target} PUBLIC ${_deps})
  kx_size_optimised(_os ${CMAKE_CURRENT_SOURCE_DIR})
  if(_os)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
    kx_use_pch(${target} lib_size)
  else()
    kx_use_pch(${target} lib)
  endif()
endfunction()

# kx_library(SOURCES a.cpp b.cpp): the folder's sources join its family's
# library (see cmake/Families.cmake, which names what the family uses) and
# the folder's name (internal/dirwalk -> kx_internal_dirwalk) names that
# library too. A folder in no family is a library of its own and names what
# it uses: kx_library(SOURCES a.cpp DEPS kx_base fmt::fmt). KX_LIB names the
# library.
function(kx_library)
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
  kx_family_of(_fam ${CMAKE_CURRENT_SOURCE_DIR})
  if(_fam)
    set(_ft kx_${_fam})
    if(KX_DEPS)
      file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      message(FATAL_ERROR "${_rel}/CMakeLists.txt: a folder of family ${_fam} names no DEPS in kx_library: "
        "what the family uses from outside is its line in KX_FAMILY_DEPS (cmake/Families.cmake)")
    endif()
    kx_family_library(${_fam})
    kx_absolute_sources(_abs ${_ft} ${KX_SOURCES})
    # Sources of the tree wait for kx_unity_finish, which compiles them
    # through the family's unity file when it has one; made ones join now.
    foreach(_a ${_abs})
      get_source_file_property(_gen ${_a} GENERATED)
      file(RELATIVE_PATH _r ${CMAKE_SOURCE_DIR} ${_a})
      if(NOT _gen AND _a MATCHES "\\.(cpp|cc)$" AND NOT _r MATCHES "^\\.\\./")
        set_property(GLOBAL APPEND PROPERTY KX_UNITY_MEMBERS_${_fam} ${_r})
      else()
        target_sources(${_ft} PRIVATE ${_a})
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY KX_UNITY_FAMILIES ${_fam})
    # A source made by a command of this folder is made before the family compiles.
    set(_made)
    foreach(_a ${_abs})
      get_source_file_property(_gen ${_a} GENERATED)
      if(_gen)
        list(APPEND _made ${_a})
      endif()
    endforeach()
    if(_made)
      add_custom_target(${_t}_sources DEPENDS ${_made})
      add_dependencies(${_ft} ${_t}_sources)
    endif()
    if(NOT _t STREQUAL _ft)
      add_library(${_t} ALIAS ${_ft})
    endif()
    set(KX_LIB ${_ft} PARENT_SCOPE)
    return()
  endif()
  if(KX_SOURCES)
    add_library(${_t} STATIC ${KX_SOURCES})
    target_include_directories(${_t} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${_t} PUBLIC ${KX_DEPS})
    kx_size_optimised(_os ${CMAKE_CURRENT_SOURCE_DIR})
    if(_os)
      target_compile_options(${_t} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
    endif()
  else()
    add_library(${_t} INTERFACE)
    target_include_directories(${_t} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${_t} INTERFACE ${KX_DEPS})
  endif()
  set(KX_LIB ${_t} PARENT_SCOPE)
endfunction()

# kx_test_library(SOURCES ... DEPS ...): a library that only tests link
# (fixtures, fakes, matchers). It exists only when the tests are built, so a
# build with -DKESTRIX_TESTS=OFF needs no test framework.
function(kx_test_library)
  if(NOT KESTRIX_TESTS)
    set(KX_LIB "" PARENT_SCOPE)
    return()
  endif()
  kx_library(${ARGN})
  get_target_property(_type ${KX_LIB} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    kx_test_code_options(${KX_LIB} -O1)
  endif()
  set(KX_LIB ${KX_LIB} PARENT_SCOPE)
endfunction()

# Every test program is built into this one folder, whichever folder made it
# (a family's program is made by whichever of its folders comes first).
set(KX_TEST_PROGRAM_DIR ${CMAKE_BINARY_DIR}/tests)

# kx_test(SOURCES a_test.cpp DEPS ...): the folder's tests, linked against
# its library. A family's folders share one test program (kx_FAMILY_test); a
# folder in no family has its own (kx_FOLDER_test). Either way each test is
# named after its folder (`ctest -R dirwalk` picks one folder) and runs with
# the folder as working directory. KX_TEST names the program, which is built
# into KX_TEST_PROGRAM_DIR (build/tests/).
function(kx_test)
  if(NOT KESTRIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^kx_" "" _prefix "${_t}")
  kx_family_of(_fam ${CMAKE_CURRENT_SOURCE_DIR})
  if(_fam)
    set(_test kx_${_fam}_test)
  else()
    set(_test ${_t}_test)
  endif()
  if(NOT TARGET ${_test})
    add_executable(${_test})
    set_target_properties(${_test} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_TEST_PROGRAM_DIR})
    kx_test_code_options(${_test} -O0)
    target_link_libraries(${_test} PRIVATE GTest::gmock GTest::gtest_main)
    target_compile_definitions(${_test} PRIVATE KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_BINARY_DIR="${CMAKE_BINARY_DIR}")
    kx_use_pch(${_test} test)
    set_property(GLOBAL APPEND PROPERTY KX_TEST_PROGRAMS ${_test})
  endif()
  kx_absolute_sources(_abs ${_test} ${KX_SOURCES})
  target_sources(${_test} PRIVATE ${_abs})
  set_source_files_properties(${_abs} TARGET_DIRECTORY ${_test} PROPERTIES
    COMPILE_DEFINITIONS "KX_TESTDATA_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}/testdata\"")
  if(TARGET ${_t})
    target_link_libraries(${_test} PRIVATE ${_t})
  endif()
  target_link_libraries(${_test} PRIVATE ${KX_DEPS})
  # Which folder each test source is of: the tests are listed when ctest
  # runs (building runs no test program), and named and placed by it.
  foreach(_a ${_abs})
    file(RELATIVE_PATH _r ${CMAKE_SOURCE_DIR} ${_a})
    set_property(GLOBAL APPEND PROPERTY KX_TEST_SOURCES_${_test} "${_r}|${_prefix}|${CMAKE_CURRENT_SOURCE_DIR}")
  endforeach()
  file(RELATIVE_PATH _r ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY KX_TEST_FOLDERS_${_test} "${_r}/|${_prefix}|${CMAKE_CURRENT_SOURCE_DIR}")
  set(KX_TEST ${_test} PARENT_SCOPE)
endfunction()

# After every folder: for each test program, the table of its sources'
# folders and the script ctest reads to list its tests
# (cmake/TestDiscovery.cmake).
function(kx_test_programs_finish)
  get_property(_programs GLOBAL PROPERTY KX_TEST_PROGRAMS)
  foreach(_test ${_programs})
    get_property(_sources GLOBAL PROPERTY KX_TEST_SOURCES_${_test})
    get_property(_folders GLOBAL PROPERTY KX_TEST_FOLDERS_${_test})
    set(_base ${CMAKE_BINARY_DIR}/test-lists/${_test})
    list(JOIN _sources "\n" _s)
    list(JOIN _folders "\n" _f)
    file(WRITE ${_base}.map.new "${_s}\n${_f}\n")
    file(COPY_FILE ${_base}.map.new ${_base}.map ONLY_IF_DIFFERENT)
    file(REMOVE ${_base}.map.new)
    file(GENERATE OUTPUT ${_base}_include.cmake CONTENT
"set(KX_TEST_PROGRAM [==[$<TARGET_FILE:${_test}>]==])
set(KX_TEST_MAP [==[${_base}.map]==])
set(KX_TEST_LIST [==[${_base}_tests.cmake]==])
set(KX_TEST_SOURCE_DIR [==[${CMAKE_SOURCE_DIR}]==])
set(KX_TEST_BINARY_DIR [==[${CMAKE_BINARY_DIR}]==])
set(KX_TEST_GTEST_SCRIPT [==[${CMAKE_ROOT}/Modules/GoogleTestAddTests.cmake]==])
include([==[${CMAKE_SOURCE_DIR}/cmake/TestDiscovery.cmake]==])
")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_base}_include.cmake)
  endforeach()
endfunction()

# Unity files: unity/FAMILY.cpp, checked in, #includes the family's sources
# by their path in the tree, and is compiled instead of them (with
# KESTRIX_UNITY, the default): one compilation of the shared headers instead
# of one per source. Paths relative to the tree keep the compiler cache's
# entries good for a clone in another folder. A line "// apart: PATH" names
# a source compiled on its own instead (one that must not share a unit, or
# one compiled without the precompiled headers). The list is checked here
# against the folders' CMakeLists.txt, with or without KESTRIX_UNITY, so it
# cannot drift.
set(KX_UNITY_DIR ${CMAKE_SOURCE_DIR}/unity)

function(kx_unity_finish)
  get_property(_families GLOBAL PROPERTY KX_UNITY_FAMILIES)
  if(_families)
    list(REMOVE_DUPLICATES _families)
  endif()
  set(_problems "")
  foreach(_fam ${_families})
    set(_ft kx_${_fam})
    get_property(_members GLOBAL PROPERTY KX_UNITY_MEMBERS_${_fam})
    set(_file ${KX_UNITY_DIR}/${_fam}.cpp)
    if(NOT EXISTS ${_file})
      foreach(_m ${_members})
        target_sources(${_ft} PRIVATE ${CMAKE_SOURCE_DIR}/${_m})
      endforeach()
      continue()
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_file})
    file(STRINGS ${_file} _lines)
    set(_included)
    set(_apart)
    foreach(_l ${_lines})
      if(_l MATCHES "^#include \"([^\"]+\\.(cpp|cc))\"")
        list(APPEND _included ${CMAKE_MATCH_1})
      elseif(_l MATCHES "^// apart: ([^ ]+)")
        list(APPEND _apart ${CMAKE_MATCH_1})
      endif()
    endforeach()
    file(RELATIVE_PATH _rf ${CMAKE_SOURCE_DIR} ${_file})
    foreach(_m ${_members})
      if(NOT _m IN_LIST _included AND NOT _m IN_LIST _apart)
        string(APPEND _problems "  ${_m} is a source of ${_ft} but not in ${_rf}: add the line\n"
          "    #include \"${_m}\"\n  (or \"// apart: ${_m}\" to compile it on its own)\n")
      endif()
      get_source_file_property(_skip ${CMAKE_SOURCE_DIR}/${_m} TARGET_DIRECTORY ${_ft} SKIP_PRECOMPILE_HEADERS)
      if(_skip AND _m IN_LIST _included)
        string(APPEND _problems "  ${_m} is compiled without the precompiled headers (kx_without_pch): "
          "in ${_rf}, replace its #include by the line\n    // apart: ${_m}\n")
      endif()
    endforeach()
    foreach(_m ${_included} ${_apart})
      if(NOT _m IN_LIST _members)
        string(APPEND _problems "  ${_rf} names ${_m}, which no CMakeLists.txt of family ${_fam} lists: "
          "remove the line (or move the source to that family's unity file)\n")
      endif()
    endforeach()
    foreach(_m ${_apart})
      target_sources(${_ft} PRIVATE ${CMAKE_SOURCE_DIR}/${_m})
    endforeach()
    if(KESTRIX_UNITY)
      target_sources(${_ft} PRIVATE ${_file})
    else()
      foreach(_m ${_included})
        target_sources(${_ft} PRIVATE ${CMAKE_SOURCE_DIR}/${_m})
      endforeach()
    endif()
  endforeach()
  if(_problems)
    message(FATAL_ERROR "The unity files (unity/FAMILY.cpp) and the folders' sources differ:\n${_problems}")
  endif()
endfunction()
