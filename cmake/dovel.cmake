# Unity builds: each target's sources are compiled in batches of several files
# (one compiler run parses the shared headers once per batch instead of once per
# file), which more than halves the processor time of a clean build. Files that
# cannot share a batch set SKIP_UNITY_BUILD_INCLUSION with a comment.
# -DDOVEL_UNITY=OFF compiles file by file (e.g. to find a missing include).
option(DOVEL_UNITY "Compile each target's sources in unity batches" ON)
# Batches of 16 sources: the files of a library share most of their headers
# and templates, which a batch parses and compiles once (libraries: about 10%
# less compile time than batches of 8; test programs, whose files share
# GoogleTest's and the libraries' headers: 15% less; a test batch peaks at
# about 2.1 GB).
set(DOVEL_UNITY_BATCH 16 CACHE STRING "Default number of sources per unity batch")
set(DOVEL_TEST_UNITY_BATCH 16 CACHE STRING "Number of sources per unity batch of a test program")

include(${CMAKE_CURRENT_LIST_DIR}/unity_skip.cmake)

# Marks the sources of DOVEL_UNITY_SKIP among <sources> to be compiled alone.
function(dovel_unity_skip)
  foreach(_f ${ARGN})
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_f})
    if(_rel IN_LIST DOVEL_UNITY_SKIP)
      set_source_files_properties(${_f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# The batches of the libraries on the text path are compiled with GCC's
# unit-size inlining limits raised. GCC caps a large unit's growth from
# inlining at a share of its size; a batch is a large unit, and with the cap
# the hot inline functions of the text path (object variant moves, transform
# products, glyph records) stayed out of line: `dovel-cli text` ran 4-6% more
# instructions than with the files compiled alone. With the unit treated as
# small, as each file alone is, these libraries run as fast as file by file
# or slightly faster. Raised for every library, the program grew by 13% for
# about 1% fewer instructions elsewhere, so the others keep the defaults.
set(DOVEL_UNITY_INLINE_TARGETS
  lurra_syntax                                         # object reading and array walks of every content stream
  lurra_interpret                                      # text showing and its transforms
  dovel_render                                         # the text device's glyph records
)
set(DOVEL_UNITY_INLINE_FLAGS --param=large-unit-insns=1000000 --param=ipa-cp-large-unit-insns=1000000)

# dovel_unity(<target> [<batch size>])
function(dovel_unity target)
  if(NOT DOVEL_UNITY)
    return()
  endif()
  set(_batch ${DOVEL_UNITY_BATCH})
  if(ARGC GREATER 1 AND ARGV1)
    set(_batch ${ARGV1})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${_batch})
  if(target IN_LIST DOVEL_UNITY_INLINE_TARGETS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE ${DOVEL_UNITY_INLINE_FLAGS})
  endif()
endfunction()

# The test programs' own code is compiled at a lower optimisation level than
# the libraries they test, which keep the build type's: most of a test file's
# compile time goes to optimising GoogleTest's expanded macros and the test
# bodies, whose speed the suite barely depends on (the work is in the
# libraries). Floating point is the same at every level (no contraction in
# ISO mode), so no result changes. -Og costs about what -O0 does, but the
# library templates a test program instantiates are linked once, from the
# test's objects, so at -O0 the libraries' own recursion (a deep copy, say)
# would run in -O0 frames several times larger. Empty to compile tests like
# the libraries.
set(DOVEL_TEST_OPT "-Og" CACHE STRING "Optimisation flags of the test programs' own code")
function(dovel_test_options target)
  if(DOVEL_TEST_OPT)
    target_compile_options(${target} PRIVATE ${DOVEL_TEST_OPT})
  endif()
endfunction()

# Precompiled headers. Most batches of the heaviest targets parse the same
# headers first (the session's, some 160 of the project's own, take about
# 7 s a batch), so those targets, and their test programs with GoogleTest's
# and fmt's headers beside them, compile them once into a precompiled header
# that the compiler force-includes before every batch: about 15% of the
# targets' processor time. Each such header is 0.1-0.45 GB on disk, so only
# targets of many batches have one (for the others it would save little
# more than it costs to make). The headers are ones the batches include
# anyway, and they are self-contained, so no source sees a name it would not
# see otherwise except one it never uses. GCC only (the fuzzing build uses
# clang, whose precompiled headers need other flags for the compiler cache).
# -DDOVEL_PCH=OFF compiles without them.
option(DOVEL_PCH "Precompile the headers the batches of the heaviest targets share" ON)
set(DOVEL_TEST_PCH <gtest/gtest.h> <fmt/format.h> <algorithm> <array> <cstdint> <expected>
    <functional> <map> <memory> <optional> <string> <string_view> <utility> <vector>)
# dovel_pch(<target> <headers>...)
function(dovel_pch target)
  if(DOVEL_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND ARGN)
    target_precompile_headers(${target} PRIVATE ${ARGN})
    # The compiler cache finds the precompiled header through the
    # preprocessed output's #pragma (see CCACHE_SLOPPINESS).
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()

# dovel_component(<target> [DEPS <libs>...] [TEST_DEPS <libs>...] [PCH <headers>...])
#
# Builds every *.cpp below the calling directory (except *_test.cpp, and
# except subfolders that have their own CMakeLists.txt) into the
# static library <target>, with headers included from src/. Every *_test.cpp
# goes into <target>_tests, registered with CTest through gtest_discover_tests.
function(dovel_component name)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;PCH" ${ARGN})
  file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # Subfolders with a CMakeLists.txt of their own are separate targets.
  file(GLOB_RECURSE _subs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(_s ${_subs})
    get_filename_component(_sd ${_s} DIRECTORY)
    list(FILTER _all EXCLUDE REGEX "^${_sd}/")
  endforeach()
  set(_lib)
  set(_tests)
  foreach(_f ${_all})
    if(_f MATCHES "_test\\.cpp$")
      list(APPEND _tests ${_f})
    else()
      list(APPEND _lib ${_f})
    endif()
  endforeach()
  dovel_unity_skip(${_all})
  if(_lib)
    add_library(${name} STATIC ${_lib})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    target_compile_definitions(${name} PRIVATE DOVEL_VERSION="${PROJECT_VERSION}")
    dovel_unity(${name})
    dovel_pch(${name} ${A_PCH})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  if(DOVEL_BUILD_TESTS AND _tests)
    add_executable(${name}_tests ${_tests})
    target_link_libraries(${name}_tests PRIVATE ${name} dovel_testing ${A_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    dovel_unity(${name}_tests ${DOVEL_TEST_UNITY_BATCH})
    dovel_test_options(${name}_tests)
    if(A_PCH)
      dovel_pch(${name}_tests ${DOVEL_TEST_PCH} ${A_PCH})
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 120
                         PROPERTIES ENVIRONMENT "DOVEL_PROJECT_ROOT=${PROJECT_SOURCE_DIR}"
                         FIXTURES_REQUIRED dovel_peer_cache)
  endif()
endfunction()

# dovel_bench(<name> <sources>... DEPS <libs>...)
#
# Benchmarks are built on request (`ninja -C build benchmarks`, or the
# program's own name), not by the default build that scripts/test runs: they
# are a fifth of a build without the compiler cache and no test runs them.
function(dovel_bench name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${A_UNPARSED_ARGUMENTS})
  set_property(GLOBAL APPEND PROPERTY DOVEL_BENCH_TARGETS ${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} dovel_testing benchmark::benchmark)
  dovel_unity(${name})
endfunction()
