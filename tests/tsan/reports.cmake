# cmake -DREPORTS=<folder> -DSTEP=clear|check -P reports.cmake
# clear: an empty report folder before the suite; check: fails, printing every report, when any
# process of the suite wrote one.
if(STEP STREQUAL "clear")
  file(REMOVE_RECURSE "${REPORTS}")
  file(MAKE_DIRECTORY "${REPORTS}")
  return()
endif()

file(GLOB reports "${REPORTS}/report.*")
if(NOT reports)
  message(STATUS "no ThreadSanitizer report in ${REPORTS}")
  return()
endif()
list(LENGTH reports count)
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  message("==== ${report}\n${text}")
endforeach()
message(FATAL_ERROR "${count} process(es) wrote a ThreadSanitizer report (see above)")
