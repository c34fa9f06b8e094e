# The version text is "<project version> (<8 hex digits of the commit>)", fixed at configure time.
set(MOVERDECK_COMMIT_ID "00000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _git_rc ERROR_QUIET)
  if(_git_rc EQUAL 0 AND _commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_commit}" 0 8 MOVERDECK_COMMIT_ID)
  endif()
endif()
string(LENGTH "${MOVERDECK_COMMIT_ID}" _len)
if(NOT _len EQUAL 8)
  set(MOVERDECK_COMMIT_ID "00000000")
endif()
set(MOVERDECK_VERSION_TEXT "${PROJECT_VERSION} (${MOVERDECK_COMMIT_ID})")
message(STATUS "moverdeck version: ${MOVERDECK_VERSION_TEXT}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/build_info.hpp.in"
               "${PROJECT_BINARY_DIR}/generated/moverdeck/build_info.hpp" @ONLY)
add_library(moverdeck_build_info INTERFACE)
target_include_directories(moverdeck_build_info INTERFACE "${PROJECT_BINARY_DIR}/generated")
