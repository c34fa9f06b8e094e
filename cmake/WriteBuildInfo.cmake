# Writes generated/moverdeck/build_info.hpp. Run at configure time and again at every build
# (cmake -P), so that the commit id shown is the one built, also in an incremental build after a
# commit. The header is rewritten only when its text changes: nothing recompiles otherwise.
#
# Inputs: SOURCE_DIR, OUTPUT, PROJECT_VERSION, SERVICE_HOST, GIT_EXECUTABLE (may be empty).
set(_commit_id "00000000")
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" rev-parse --short=8 HEAD
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_VARIABLE _commit OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _git_rc ERROR_QUIET)
  if(_git_rc EQUAL 0 AND _commit MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${_commit}" 0 8 _commit_id)
  endif()
  string(LENGTH "${_commit_id}" _len)
  if(NOT _len EQUAL 8)
    set(_commit_id "00000000")
  endif()
endif()
set(MOVERDECK_VERSION_TEXT "${PROJECT_VERSION} (${_commit_id})")
set(MOVERDECK_SERVICE_HOST "${SERVICE_HOST}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/build_info.hpp.in" "${OUTPUT}" @ONLY)
