# lumarel_component(<name> [DEPS <targets>...] [PKG <pkg-config modules>...]
#                   [ITEST_PROPERTIES <ctest properties>...])
#
# DEPS names other components as lumarel::<component>; each is built with
# this one even when LUMAREL_COMPONENTS leaves it out.
# One folder = one library target `lumarel::<name>` (namespace <name>):
# every *.cpp of src/<name>/ (recursively) except tests. Tests beside the
# code: *_test.cpp become the unit-test binary <name>_test (label "unit",
# also run under the sanitizers); *_itest.cpp become <name>_itest (label
# "integration": real browsers, peers and processes, run once), with the
# CTest properties given (PROCESSORS, RESOURCE_LOCK: tests that start heavy
# peers must not all start at once).
# All unit-test binaries, so the sanitizer build can build just those.
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()

# Test programs spend their time in the libraries they call, which keep -O2;
# their own code unoptimised builds about a quarter faster. Compiled eight
# files at a time, the test framework's headers and templates are read and
# instantiated once per batch instead of once per file.
# A file whose names could meet another's in a batch is compiled on its own
# (cmake/unity_apart.py says which).
# The batches are our own rather than CMake's unity build, whose batch files
# include each source by its absolute path: ours name them relative to src/,
# so a batch compiles to the same object wherever the checkout sits.
find_package(Python3 COMPONENTS Interpreter REQUIRED)
function(lumarel_quick_test_build target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O0>)
  get_target_property(srcs ${target} SOURCES)
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/unity_apart.py ${srcs}
    OUTPUT_VARIABLE apart OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "\n" ";" apart "${apart}")
  set(own ${apart})
  set(batches "")
  set(text "")
  set(count 0)
  foreach(src ${srcs} "")
    if(src STREQUAL "" OR count EQUAL 8)
      if(count GREATER 0)
        list(LENGTH batches n)
        set(batch ${CMAKE_CURRENT_BINARY_DIR}/${target}_batch_${n}.cpp)
        # Written only when it changes, so a new configure rebuilds nothing.
        file(WRITE ${batch}.in "// Generated: ${count} test files of ${target} compiled as one.\n${text}")
        configure_file(${batch}.in ${batch} COPYONLY)
        list(APPEND batches ${batch})
      endif()
      set(text "")
      set(count 0)
    endif()
    if(src STREQUAL "" OR src IN_LIST apart)
      continue()
    endif()
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${src})
    if(rel MATCHES "^\\.\\./")
      list(APPEND own ${src})
      continue()
    endif()
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${own} ${batches})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/unity_apart.py ${srcs})
endfunction()

# lumarel_build_paths(<target> <NAME> <path> [<NAME> <path>...])
#
# Gives the target's code each path as the macro <NAME>, a const char*
# (generator expressions allowed; may be called again for more names). The
# paths sit in one generated file of the target's, so its other objects stay
# the same in every checkout.
function(lumarel_build_paths target)
  get_target_property(made ${target} LUMAREL_BUILD_PATHS_MADE)
  if(NOT made)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
    file(GENERATE OUTPUT ${out} CONTENT "// Generated: the paths of this build that ${target} is given.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace lumarel_build {

const char* Path(const char* name) {
  static const struct {
    const char* name;
    const char* path;
  } kPaths[] = {
$<GENEX_EVAL:$<JOIN:$<TARGET_PROPERTY:${target},LUMAREL_BUILD_PATHS>,\n>>
  };
  for (const auto& p : kPaths) {
    if (std::strcmp(p.name, name) == 0) return p.path;
  }
  std::fprintf(stderr, \"the build gave no path named %s\\n\", name);
  std::abort();
}

}  // namespace lumarel_build
")
    target_sources(${target} PRIVATE ${out})
    target_compile_options(${target} PRIVATE -include ${CMAKE_SOURCE_DIR}/src/base/testing/build_paths.h)
    set_property(TARGET ${target} PROPERTY LUMAREL_BUILD_PATHS_MADE ON)
  endif()
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    set_property(TARGET ${target} APPEND PROPERTY LUMAREL_BUILD_PATHS "    {\"${name}\", \"${value}\"},")
    target_compile_definitions(${target} PRIVATE "${name}=(::lumarel_build::Path(\"${name}\"))")
  endwhile()
endfunction()

function(lumarel_component name)
  cmake_parse_arguments(C "" "" "DEPS;PKG;ITEST_PROPERTIES" ${ARGN})
  set(dir ${CMAKE_SOURCE_DIR}/src/${name})
  # A component another one needs is built even when the component list
  # leaves it out; one on the list is added by the top level in its turn.
  foreach(dep ${C_DEPS})
    if(dep MATCHES "^lumarel::(.+)$")
      set(d ${CMAKE_MATCH_1})
      if(NOT TARGET lumarel_${d} AND NOT d IN_LIST LUMAREL_BUILT_COMPONENTS)
        add_subdirectory(${CMAKE_SOURCE_DIR}/src/${d} ${CMAKE_BINARY_DIR}/src/${d})
      endif()
    endif()
  endforeach()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  file(GLOB_RECURSE itests CONFIGURE_DEPENDS ${dir}/*_itest.cpp)
  list(REMOVE_ITEM srcs ${tests} ${itests} "")
  add_library(lumarel_${name} STATIC ${srcs})
  # Nearly every source parses the JSON and format headers, a good part of
  # its compile; a component of a few sources gains nothing from one.
  list(LENGTH srcs nsrcs)
  if(nsrcs GREATER 3)
    target_precompile_headers(lumarel_${name} PRIVATE <nlohmann/json.hpp> <fmt/format.h>
      <string> <vector> <map> <set> <unordered_map> <functional> <memory> <optional>
      <expected> <chrono> <filesystem> <mutex> <thread> <algorithm> <ranges>)
  endif()
  add_library(lumarel::${name} ALIAS lumarel_${name})
  target_include_directories(lumarel_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(lumarel_${name} PUBLIC ${C_DEPS})
  foreach(pkg ${C_PKG})
    string(MAKE_C_IDENTIFIER ${pkg} pkgid)
    pkg_check_modules(PKG_${pkgid} REQUIRED IMPORTED_TARGET ${pkg})
    target_link_libraries(lumarel_${name} PUBLIC PkgConfig::PKG_${pkgid})
  endforeach()
  if(tests AND LUMAREL_UNIT_TESTS)
    add_executable(${name}_test ${tests})
    target_link_libraries(${name}_test PRIVATE lumarel_${name} GTest::gtest GTest::gmock GTest::gtest_main)
    lumarel_quick_test_build(${name}_test)
    lumarel_build_paths(${name}_test LUMAREL_SOURCE_DIR ${CMAKE_SOURCE_DIR} LUMAREL_BINARY_DIR ${CMAKE_BINARY_DIR})
    gtest_discover_tests(${name}_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
    add_dependencies(unit_tests ${name}_test)
  endif()
  if(itests)
    add_executable(${name}_itest ${itests})
    target_link_libraries(${name}_itest PRIVATE lumarel_${name} GTest::gtest GTest::gmock GTest::gtest_main)
    lumarel_quick_test_build(${name}_itest)
    lumarel_build_paths(${name}_itest LUMAREL_SOURCE_DIR ${CMAKE_SOURCE_DIR} LUMAREL_BINARY_DIR ${CMAKE_BINARY_DIR})
    gtest_discover_tests(${name}_itest PROPERTIES LABELS integration ${C_ITEST_PROPERTIES} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()

# lumarel_embed_files(<target> <tree name> <root folder> [GLOB <patterns>...] [DEPENDS <targets>...])
#
# Compiles every file under <root folder> (or those matching GLOB, relative
# to it) into <target>; at run time LUMAREL_EMBEDDED(<tree name>) gives the
# tree (base/embed.h). <tree name> must be a C identifier. The files are packed into one blob that the assembler includes
# with .incbin.
function(lumarel_embed_files target tree root)
  cmake_parse_arguments(E "" "" "GLOB;DEPENDS" ${ARGN})
  if(NOT E_GLOB)
    set(E_GLOB "*")
  endif()
  set(files "")
  foreach(g ${E_GLOB})
    file(GLOB_RECURSE f CONFIGURE_DEPENDS ${root}/${g})
    list(APPEND files ${f})
  endforeach()
  list(REMOVE_DUPLICATES files)
  string(MAKE_C_IDENTIFIER ${tree} id)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${id})
  set(list_file ${out}.list)
  string(REPLACE ";" "\n" files_text "${files}")
  file(WRITE ${list_file}.in "${files_text}\n")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  add_custom_command(
    OUTPUT ${out}.cpp ${out}.bin
    COMMAND lumarel-embed ${tree} ${root} ${list_file} ${out}
    DEPENDS lumarel-embed ${files} ${list_file} ${E_DEPENDS}
    COMMENT "Embedding ${tree}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out}.cpp)
  set_source_files_properties(${out}.cpp PROPERTIES OBJECT_DEPENDS ${out}.bin)
endfunction()

# lumarel_browser_tests(<test binary target> [PROCESSORS <n>] <test name>...)
#
# Tests that start a browser (or peers as heavy) take their turn with the
# other browser tests (RESOURCE_LOCK browser, PROCESSORS 2 unless given)
# instead of starting alongside them. Call it in the folder whose
# CMakeLists made the test binary.
function(lumarel_browser_tests target)
  if(NOT TARGET ${target})
    return()
  endif()
  cmake_parse_arguments(B "" "PROCESSORS" "" ${ARGN})
  if(NOT B_PROCESSORS)
    set(B_PROCESSORS 2)
  endif()
  set(names "")
  foreach(t ${B_UNPARSED_ARGUMENTS})
    string(APPEND names " \"${t}\"")
  endforeach()
  string(MD5 id "${names}")
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${target}_browser_${id}.cmake)
  file(WRITE ${props} "set_tests_properties(${names}\n  PROPERTIES RESOURCE_LOCK browser PROCESSORS ${B_PROCESSORS})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()
