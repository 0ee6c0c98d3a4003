# Fuzz targets. One source defines LLVMFuzzerTestOneInput; kx_fuzz() makes
# of it, in a fuzz build (KESTRIX_FUZZ, clang), the libFuzzer program
# fuzz/kx_fuzz_NAME of the build folder that scripts/fuzz.sh runs, seeded
# from SEEDS; in a test build (KESTRIX_TESTS) an object in the one program
# kx_fuzz_check (a test program, in build/tests/), and a test FOLDER.fuzz_NAME
# that runs the target once over every seed, so that a target that no longer
# compiles or fails on its own seeds cannot land.
#
# kx_fuzz(NAME elf SOURCES fuzz/elf_fuzz.cpp DEPS kx_internal_fileutils
#         SEEDS testdata/fuzz/elf [SEED_TARGETS target-making-generated-seeds])
# SEEDS are folders, relative to the folder or absolute (a folder in
# the build tree that a SEED_TARGETS target fills).

set(KX_FUZZ_SEEDS_DIR ${CMAKE_BINARY_DIR}/fuzz-seeds)
set(KX_FUZZ_PROGRAM_DIR ${CMAKE_BINARY_DIR}/fuzz)

function(kx_fuzz)
  cmake_parse_arguments(KX "" "NAME" "SOURCES;DEPS;SEEDS;SEED_TARGETS" ${ARGN})
  set(_seeds)
  foreach(_s ${KX_SEEDS})
    get_filename_component(_abs ${_s} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND _seeds ${_abs})
  endforeach()
  if(KESTRIX_FUZZ)
    set(_san -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    add_executable(kx_fuzz_${KX_NAME} ${KX_SOURCES})
    # One known place, which scripts/fuzz.sh runs from without searching.
    set_target_properties(kx_fuzz_${KX_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_FUZZ_PROGRAM_DIR})
    target_link_libraries(kx_fuzz_${KX_NAME} PRIVATE ${KX_DEPS})
    target_compile_options(kx_fuzz_${KX_NAME} PRIVATE ${_san})
    target_link_options(kx_fuzz_${KX_NAME} PRIVATE ${_san})
    if(KX_SEED_TARGETS)
      add_dependencies(kx_fuzz_${KX_NAME} ${KX_SEED_TARGETS})
    endif()
    # scripts/fuzz.sh hands these to the program beside its growing corpus.
    list(JOIN _seeds "\n" _lines)
    file(GENERATE OUTPUT ${KX_FUZZ_SEEDS_DIR}/${KX_NAME}.txt CONTENT "${_lines}\n")
  elseif(KESTRIX_TESTS)
    set(_obj kx_fuzzcase_${KX_NAME})
    add_library(${_obj} OBJECT ${KX_SOURCES})
    target_link_libraries(${_obj} PUBLIC ${KX_DEPS})
    target_include_directories(${_obj} PRIVATE ${CMAKE_SOURCE_DIR})
    # Every target in one program: the entry point gets a name of its own.
    target_compile_definitions(${_obj} PRIVATE LLVMFuzzerTestOneInput=kx_fuzz_one_${KX_NAME})
    kx_test_code_options(${_obj} -O0)
    set_property(GLOBAL APPEND PROPERTY KX_FUZZ_NAMES ${KX_NAME})
    set_property(GLOBAL APPEND PROPERTY KX_FUZZ_SEED_TARGETS ${KX_SEED_TARGETS})
    kx_target_name(_t ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "^kx_" "" _prefix "${_t}")
    add_test(NAME ${_prefix}.fuzz_${KX_NAME} COMMAND kx_fuzz_check ${KX_NAME} ${_seeds})
    set_tests_properties(${_prefix}.fuzz_${KX_NAME} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endfunction()

# After every folder: the program that holds the test build's fuzz targets.
function(kx_fuzz_check_program)
  get_property(_names GLOBAL PROPERTY KX_FUZZ_NAMES)
  if(NOT KESTRIX_TESTS OR KESTRIX_FUZZ OR NOT _names)
    return()
  endif()
  set(_decl "")
  set(_table "")
  foreach(_n ${_names})
    string(APPEND _decl "extern \"C\" int kx_fuzz_one_${_n}(const std::uint8_t*, std::size_t);\n")
    string(APPEND _table "    {\"${_n}\", kx_fuzz_one_${_n}},\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.cpp CONTENT
"// Made by cmake/Fuzz.cmake: the fuzz targets of this build.
#include \"internal/fuzzing/driver.h\"

${_decl}
namespace kestrix::fuzzing {
const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
${_table}  };
  return targets;
}
}  // namespace kestrix::fuzzing
")
  add_executable(kx_fuzz_check ${CMAKE_SOURCE_DIR}/internal/fuzzing/driver.cpp ${CMAKE_BINARY_DIR}/fuzz_targets.cpp)
  set_target_properties(kx_fuzz_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_TEST_PROGRAM_DIR})
  target_include_directories(kx_fuzz_check PRIVATE ${CMAKE_SOURCE_DIR})
  kx_test_code_options(kx_fuzz_check -O0)
  foreach(_n ${_names})
    target_link_libraries(kx_fuzz_check PRIVATE kx_fuzzcase_${_n})
  endforeach()
  get_property(_seedTargets GLOBAL PROPERTY KX_FUZZ_SEED_TARGETS)
  if(_seedTargets)
    list(REMOVE_DUPLICATES _seedTargets)
    add_dependencies(kx_fuzz_check ${_seedTargets})
  endif()
endfunction()
