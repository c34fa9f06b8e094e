# cmake -DCANARY=<program> -DOPTIONS=<TSAN_OPTIONS without log_path> -DREPORTS=<folder> -P canary.cmake
# Runs the racing canary with the suite's options: it must end with status 66 and leave a data
# race report, as any test meeting a race would.
file(REMOVE_RECURSE "${REPORTS}")
file(MAKE_DIRECTORY "${REPORTS}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=${OPTIONS} log_path=${REPORTS}/report"
                        "${CANARY}"
                RESULT_VARIABLE status)
file(GLOB reports "${REPORTS}/report.*")
set(text "")
foreach(report IN LISTS reports)
  file(READ "${report}" one)
  string(APPEND text "${one}")
endforeach()
if(NOT status EQUAL 66)
  message(FATAL_ERROR "the racing canary ended with ${status}, not 66: a report would not fail a test\n${text}")
endif()
if(NOT text MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "the racing canary left no data race report in ${REPORTS}")
endif()
message(STATUS "the racing canary was reported and failed with status 66")
