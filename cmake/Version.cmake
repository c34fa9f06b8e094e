# The version text is "<project version> (<8 hex digits of the commit>)". The commit is looked
# up at configure time and again at every build (cmake/WriteBuildInfo.cmake).
find_package(Git QUIET)
set(_build_info_script "${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake")
set(_build_info_header "${PROJECT_BINARY_DIR}/generated/moverdeck/build_info.hpp")

# Once now, so that the header exists and the version is printed (a function keeps the script's
# variables out of this scope).
function(moverdeck_write_build_info)
  set(SOURCE_DIR "${PROJECT_SOURCE_DIR}")
  set(OUTPUT "${_build_info_header}")
  set(SERVICE_HOST "${MOVERDECK_SERVICE_HOST}")
  include("${_build_info_script}")
  set(MOVERDECK_VERSION_TEXT "${MOVERDECK_VERSION_TEXT}" PARENT_SCOPE)
endfunction()
moverdeck_write_build_info()
message(STATUS "moverdeck version: ${MOVERDECK_VERSION_TEXT}")

add_custom_target(moverdeck_build_info_header
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${_build_info_header}
          -DPROJECT_VERSION=${PROJECT_VERSION} -DSERVICE_HOST=${MOVERDECK_SERVICE_HOST}
          -DGIT_EXECUTABLE=${GIT_EXECUTABLE} -P "${_build_info_script}"
  BYPRODUCTS "${_build_info_header}"
  VERBATIM)
add_library(moverdeck_build_info INTERFACE)
add_dependencies(moverdeck_build_info moverdeck_build_info_header)
target_include_directories(moverdeck_build_info INTERFACE "${PROJECT_BINARY_DIR}/generated")
