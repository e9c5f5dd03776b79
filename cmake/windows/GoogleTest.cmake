# Windows builds: each test program is one ctest test, run once under Wine
# (through the toolchain's emulator). Listing and running every case in a
# process of its own would start Wine hundreds of times.
function(gtest_discover_tests target)
  cmake_parse_arguments(ARG "" "" "EXTRA_ARGS" ${ARGN})
  add_test(NAME ${target} COMMAND ${target} ${ARG_EXTRA_ARGS})
endfunction()

function(gtest_add_tests)
  message(FATAL_ERROR "gtest_add_tests: use gtest_discover_tests")
endfunction()
