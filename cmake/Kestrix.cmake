# One folder is one library: kx_library() names it after the folder
# (internal/dirwalk -> kx_internal_dirwalk) so targets can be found by path.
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

# kx_library(SOURCES a.cpp b.cpp DEPS kx_internal_common fmt::fmt)
function(kx_library)
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
  if(KX_SOURCES)
    add_library(${_t} STATIC ${KX_SOURCES})
    target_include_directories(${_t} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${_t} PUBLIC ${KX_DEPS})
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(_dir ${KX_SIZE_OPTIMISED_DIRS})
      if(_rel STREQUAL _dir OR _rel MATCHES "^${_dir}/")
        target_compile_options(${_t} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Os>)
      endif()
    endforeach()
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

# kx_test(SOURCES a_test.cpp DEPS ...): one test binary per folder, linked
# against the folder's library; tests run with the folder as working directory.
function(kx_test)
  if(NOT KESTRIX_TESTS)
    return()
  endif()
  cmake_parse_arguments(KX "" "" "SOURCES;DEPS" ${ARGN})
  kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
  set(_test ${_t}_test)
  add_executable(${_test} ${KX_SOURCES})
  kx_test_code_options(${_test} -O0)
  if(TARGET ${_t})
    target_link_libraries(${_test} PRIVATE ${_t})
  endif()
  target_link_libraries(${_test} PRIVATE ${KX_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${_test} PRIVATE
    KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    KX_BINARY_DIR="${CMAKE_BINARY_DIR}"
    KX_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  # Test names carry the folder, so `ctest -R dirwalk` picks one folder.
  string(REGEX REPLACE "^kx_" "" _prefix "${_t}")
  # Listed when ctest runs, not at build time: building runs no test binary.
  gtest_discover_tests(${_test} WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    TEST_PREFIX "${_prefix}." DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
endfunction()
