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
function(kx_family_library target)
  if(TARGET ${target})
    return()
  endif()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  kx_size_optimised(_os ${CMAKE_CURRENT_SOURCE_DIR})
  if(_os)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
    kx_use_pch(${target} lib_size)
  else()
    kx_use_pch(${target} lib)
  endif()
endfunction()

# Drops the names of folders of the given family from a list of targets.
function(kx_other_families out family)
  set(_keep)
  foreach(_d ${ARGN})
    get_property(_f GLOBAL PROPERTY KX_FAMILY_OF_${_d})
    if(NOT _f STREQUAL family OR _f STREQUAL "")
      list(APPEND _keep ${_d})
    endif()
  endforeach()
  set(${out} ${_keep} PARENT_SCOPE)
endfunction()

# kx_library(SOURCES a.cpp b.cpp DEPS kx_internal_common fmt::fmt): the
# folder's sources join its family's library (see cmake/Families.cmake) and
# the folder's name (internal/dirwalk -> kx_internal_dirwalk) names that
# library too; a folder in no family is a library of its own. KX_LIB names
# the library.
function(kx_library)
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
  kx_family_of(_fam ${CMAKE_CURRENT_SOURCE_DIR})
  if(_fam)
    set(_ft kx_${_fam})
    kx_family_library(${_ft})
    kx_absolute_sources(_abs ${_ft} ${KX_SOURCES})
    target_sources(${_ft} PRIVATE ${_abs})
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
    kx_other_families(_deps ${_fam} ${KX_DEPS})
    target_link_libraries(${_ft} PUBLIC ${_deps})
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
