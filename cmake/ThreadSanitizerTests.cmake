# What makes a ThreadSanitizer build's test run a proof: every test runs with the options below
# (through CTest's environment, which the programs the tests start inherit), every process of
# the suite writes its reports into one folder, and tsan.no_reports, which CTest runs after all
# the others, fails and prints them when that folder holds any. A report also ends its process
# at once with status 66, so the test that met it fails too.
set(MOVERDECK_TSAN_REPORTS "${PROJECT_BINARY_DIR}/tsan-reports")
set(MOVERDECK_TSAN_COMMON_OPTIONS
  "halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan/suppressions.txt")
set(MOVERDECK_TSAN_OPTIONS "${MOVERDECK_TSAN_COMMON_OPTIONS} log_path=${MOVERDECK_TSAN_REPORTS}/report")

add_test(NAME tsan.clear_reports
  COMMAND ${CMAKE_COMMAND} -DREPORTS=${MOVERDECK_TSAN_REPORTS} -DSTEP=clear
          -P ${PROJECT_SOURCE_DIR}/tests/tsan/reports.cmake)
add_test(NAME tsan.no_reports
  COMMAND ${CMAKE_COMMAND} -DREPORTS=${MOVERDECK_TSAN_REPORTS} -DSTEP=check
          -P ${PROJECT_SOURCE_DIR}/tests/tsan/reports.cmake)
set_tests_properties(tsan.clear_reports PROPERTIES FIXTURES_SETUP tsan_reports)
set_tests_properties(tsan.no_reports PROPERTIES FIXTURES_CLEANUP tsan_reports)

# Every test of the suite names these properties (gtest_discover_tests PROPERTIES, or
# set_tests_properties).
set(MOVERDECK_TEST_PROPERTIES
  ENVIRONMENT "TSAN_OPTIONS=${MOVERDECK_TSAN_OPTIONS}"
  FIXTURES_REQUIRED tsan_reports)

# The set-up itself under test: a program that races on purpose must be reported and fail.
add_executable(tsan_race_canary ${PROJECT_SOURCE_DIR}/tests/tsan/race_canary.cpp)
target_link_libraries(tsan_race_canary PRIVATE Threads::Threads)
add_test(NAME tsan.race_canary_fails
  COMMAND ${CMAKE_COMMAND} -DCANARY=$<TARGET_FILE:tsan_race_canary>
          "-DOPTIONS=${MOVERDECK_TSAN_COMMON_OPTIONS}" -DREPORTS=${PROJECT_BINARY_DIR}/tsan-canary
          -P ${PROJECT_SOURCE_DIR}/tests/tsan/canary.cmake)
