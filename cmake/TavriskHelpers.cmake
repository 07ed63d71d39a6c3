# Shared build settings for every tavrisk target.

find_package(PkgConfig QUIET)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(absl REQUIRED)
find_package(TBB REQUIRED)
find_package(Threads REQUIRED)

add_library(tavrisk_options INTERFACE)
target_compile_options(tavrisk_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_include_directories(tavrisk_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
# Assertions of conditions no input can break: on in sanitizer and debug builds.
if(TAVRISK_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  target_compile_definitions(tavrisk_options INTERFACE TAVRISK_ASSERTIONS)
endif()
# lld links several times faster than GNU ld, most of all the sanitized tests,
# each a static link of the libraries it tests (scripts/install-deps.sh
# installs it); without it the build keeps the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld TAVRISK_HAVE_LLD)
if(TAVRISK_HAVE_LLD)
  target_link_options(tavrisk_options INTERFACE -fuse-ld=lld)
endif()
if(TAVRISK_SANITIZE)
  # GCC 12 reports false maybe-uninitialized warnings inside std::variant and
  # std::expected once the sanitizers change its inlining.
  target_compile_options(tavrisk_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  # Line tables are all a sanitizer report needs; full debug info made every
  # statically linked test several hundred megabytes and its link slow.
  target_compile_options(tavrisk_options INTERFACE -g1)
  target_link_options(tavrisk_options INTERFACE -fsanitize=address,undefined)
endif()
if(TAVRISK_TSAN)
  target_compile_options(tavrisk_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tavrisk_options INTERFACE -fsanitize=thread)
endif()

# Precompiled headers (TAVRISK_PCH, which scripts/test.sh turns on): the
# standard and container headers most files include, parsed once for the
# libraries and once more, with GoogleTest, for the tests (tests/CMakeLists.txt:
# GCC takes a precompiled header only where -fPIC or -fPIE and the macros it
# reads match) instead of once per file.
if(TAVRISK_PCH)
  set(TAVRISK_PCH_HEADERS
    <algorithm> <array> <atomic> <cmath> <cstddef> <cstdint> <expected> <functional> <limits> <map> <memory>
    <mutex> <optional> <random> <set> <span> <string> <string_view> <utility> <variant> <vector>
    <absl/container/flat_hash_map.h> <absl/container/flat_hash_set.h> <absl/hash/hash.h>)
  # Some libraries' pkg-config flags bring -pthread, which defines _REENTRANT;
  # every file takes it, so that one header serves all.
  target_compile_options(tavrisk_options INTERFACE -pthread)
  add_library(tavrisk_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(tavrisk_pch_library PRIVATE tavrisk_options)
  target_precompile_headers(tavrisk_pch_library PRIVATE ${TAVRISK_PCH_HEADERS})
endif()

# tavrisk_add_library(<name> SOURCES <files...> [DEPS <targets...>])
function(tavrisk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tavrisk_options ${ARG_DEPS})
  if(TAVRISK_PCH)
    target_precompile_headers(${name} REUSE_FROM tavrisk_pch_library)
  endif()
endfunction()

# tavrisk_add_test(<name> SOURCES <files...> [DEPS <targets...>])
function(tavrisk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tavrisk_options ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(TAVRISK_SANITIZE)
    # A test's own code runs once per case, and GoogleTest's macros under the
    # sanitizers' instrumentation make it the slowest code of the build to
    # optimize: -Og takes up to a third off its compile time at -O1.
    target_compile_options(${name} PRIVATE -Og)
  endif()
  if(TAVRISK_PCH)
    target_precompile_headers(${name} REUSE_FROM tavrisk_pch_test)
  endif()
  if(TAVRISK_TEST_SHARDS GREATER 0)
    # A sanitized test program takes about 0.2 s of CPU to start and exit,
    # longer than most cases take to run: one ctest test per case spent more
    # than half of ctest's time on that. GoogleTest's shards run the program's
    # cases in a few processes, still several to a program so that ctest -j
    # keeps the cores busy. A death test then starts its program afresh (the
    # threadsafe style) rather than forking it: the cases before it may have
    # left the thread pool's workers, whose memory the forked child's leak
    # check would report.
    math(EXPR last "${TAVRISK_TEST_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}/${shard} COMMAND ${name})
      set_tests_properties(${name}/${shard} PROPERTIES TIMEOUT 1200
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${TAVRISK_TEST_SHARDS};GTEST_SHARD_INDEX=${shard};GTEST_DEATH_TEST_STYLE=threadsafe")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
