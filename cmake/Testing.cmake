# Test helpers shared by every component.
#
#   zs_add_unit_test(NAME SOURCES a.cc b.cc LIBS lib1 lib2)
#     A GoogleTest program; each test case becomes a CTest test named
#     NAME.Suite.Case, so `ctest -R NAME` runs one program's cases.
#
#   zs_add_fuzzer(NAME SOURCES a.cc LIBS lib1 [CORPUS dir])
#     A target defining LLVMFuzzerTestOneInput.  With ZS_FUZZ it links with
#     libFuzzer (run it by hand: build-fuzz/tests/bin/NAME -max_total_time=600
#     CORPUS); without, it links a small driver that replays every file of
#     CORPUS, registered as the CTest test NAME.replay.
#
#   zs_add_golden_tests(DIR dir PREFIX name [RUNNER prog args...] [EXT .zs])
#     Every case file in DIR becomes one CTest test PREFIX/case.  A case is
#     CASE.sh (a shell script) or CASE.EXT (run as `RUNNER CASE.EXT`), with
#     CASE.out (expected standard output; empty when absent), optional
#     CASE.status (expected exit status, default 0), CASE.err (expected
#     standard error) and CASE.in (standard input).  See tests/harness/golden.py.

include(GoogleTest)
find_package(GTest REQUIRED)
# Debian's interpreter carries the packaged test modules (pyelftools).
if(EXISTS /usr/bin/python3 AND NOT DEFINED Python3_EXECUTABLE)
  set(Python3_EXECUTABLE /usr/bin/python3)
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(ZS_GOLDEN_RUNNER "${PROJECT_SOURCE_DIR}/tests/harness/golden.py")

function(zs_add_unit_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300)
endfunction()

function(zs_add_golden_tests)
  cmake_parse_arguments(ARG "" "DIR;PREFIX;EXT" "RUNNER" ${ARGN})
  file(GLOB cases CONFIGURE_DEPENDS "${ARG_DIR}/*.sh")
  if(ARG_EXT)
    file(GLOB ext_cases CONFIGURE_DEPENDS "${ARG_DIR}/*${ARG_EXT}")
    list(APPEND cases ${ext_cases})
  endif()
  list(SORT cases)
  foreach(case IN LISTS cases)
    get_filename_component(stem "${case}" NAME_WE)
    set(command "${Python3_EXECUTABLE}" "${ZS_GOLDEN_RUNNER}"
                --bin "${PROJECT_BINARY_DIR}/bin" --case "${case}" --timeout 110)
    if(ARG_RUNNER AND NOT case MATCHES "\\.sh$")
      list(APPEND command --runner ${ARG_RUNNER})
    endif()
    add_test(NAME "${ARG_PREFIX}/${stem}" COMMAND ${command})
    set_tests_properties("${ARG_PREFIX}/${stem}" PROPERTIES TIMEOUT 120)
  endforeach()
endfunction()

function(zs_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ZS_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/tests/harness/fuzz_replay.cc")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests/bin")
  if(NOT ZS_FUZZ AND ARG_CORPUS)
    add_test(NAME ${name}.replay COMMAND ${name} "${ARG_CORPUS}")
    set_tests_properties(${name}.replay PROPERTIES TIMEOUT 300)
  endif()
endfunction()
