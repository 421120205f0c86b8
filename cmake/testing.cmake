# The project's tests: CTest, with GoogleTest programs registered one way.
# Included by the top-level CMakeLists.txt before the folders that add tests.
enable_testing()
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Values every test program may compare with (tests/support/values.h).
add_library(quillfen_test_values INTERFACE)
target_include_directories(quillfen_test_values INTERFACE ${PROJECT_SOURCE_DIR}/tests)

# quillfen_gtest(NAME SOURCES file... [LINK library...] [PREFIX text]): a
# GoogleTest program whose cases CTest lists and runs one by one, each
# under the names PREFIX<suite>.<case>.
#
# The program's own sources are compiled without optimisation: what they
# test (the module, the host, the simulated client) is built as the preset
# says, and a test's code runs once, so optimising it only costs build time
# (a third of it in every build: the command-line tests alone take 40 s to
# optimise).
function(quillfen_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX" "SOURCES;LINK")
  add_executable(${name} ${arg_SOURCES})
  set_property(SOURCE ${arg_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -O0)
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest_main)
  set(prefix)
  if(arg_PREFIX)
    set(prefix TEST_PREFIX ${arg_PREFIX})
  endif()
  gtest_discover_tests(${name} ${prefix} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
