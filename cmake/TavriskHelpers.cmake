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

# tavrisk_add_library(<name> SOURCES <files...> [DEPS <targets...>])
function(tavrisk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC tavrisk_options ${ARG_DEPS})
endfunction()

# tavrisk_add_test(<name> SOURCES <files...> [DEPS <targets...>])
function(tavrisk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE tavrisk_options ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  if(TAVRISK_SANITIZE)
    # A test's own code runs once per case, and GoogleTest's macros under the
    # sanitizers' instrumentation make it the slowest code of the build to
    # optimize: -Og takes a quarter to a third off its compile time at -O1.
    target_compile_options(${name} PRIVATE -Og)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
