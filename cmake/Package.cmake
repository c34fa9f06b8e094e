# The Debian package: `cpack -G DEB` in the build folder (or `make package`) writes
# moverdeck_<version>-<revision>_<arch>.deb there. It holds what cmake/Install.cmake installs,
# under /usr, plus the copyright and changelog Debian requires.
set(MOVERDECK_PACKAGE_MAINTAINER "moverdeck developers <dev@moverdeck.example.org>" CACHE STRING
    "Maintainer field of the Debian package")
set(MOVERDECK_PACKAGE_HOMEPAGE "https://moverdeck.example.org/" CACHE STRING
    "Homepage field of the Debian package")
# The revision names the release the package is built on, as Debian's own rebuilds do
# (1~deb12u1, 1~deb13u1): its Depends come from that release's libraries.
set(MOVERDECK_OS_ID "")
set(MOVERDECK_OS_VERSION_ID "")
set(MOVERDECK_OS_CODENAME "unstable")
if(EXISTS /etc/os-release)
  file(STRINGS /etc/os-release MOVERDECK_OS_RELEASE)
  foreach(line IN LISTS MOVERDECK_OS_RELEASE)
    if(line MATCHES "^ID=\"?([^\"]*)\"?$")
      set(MOVERDECK_OS_ID "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^VERSION_ID=\"?([^\"]*)\"?$")
      set(MOVERDECK_OS_VERSION_ID "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^VERSION_CODENAME=\"?([^\"]+)\"?$")
      set(MOVERDECK_OS_CODENAME "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
set(MOVERDECK_RELEASE_SUFFIX "")
if(MOVERDECK_OS_ID STREQUAL "debian" AND MOVERDECK_OS_VERSION_ID MATCHES "^[0-9]+$")
  set(MOVERDECK_RELEASE_SUFFIX "~deb${MOVERDECK_OS_VERSION_ID}u1")
elseif(MOVERDECK_OS_ID MATCHES "^[a-z]+$" AND MOVERDECK_OS_VERSION_ID MATCHES "^[0-9.]+$")
  set(MOVERDECK_RELEASE_SUFFIX "~${MOVERDECK_OS_ID}${MOVERDECK_OS_VERSION_ID}")
endif()
set(MOVERDECK_PACKAGE_RELEASE "1${MOVERDECK_RELEASE_SUFFIX}" CACHE STRING
    "Debian revision of the package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moverdeck)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven terminal client for a live stock-market scanner")
set(CPACK_PACKAGE_DESCRIPTION
    "moverdeck connects to a market scanner service over WebSocket or QUIC and
keeps one full-screen terminal view up to date: market breadth, sector movers
and dollar-volume leaders above a table of scanner rows in nine tabs (volume,
gainers, losers, gaps, most active, high of day, volume per minute, all and
after hours), with scrolling and search by symbol or company name.

The package also contains moverdeck-sim, a stand-in scanner service that
simulates a trading day on the local machine, to try the client without an
account.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${MOVERDECK_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MOVERDECK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${MOVERDECK_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from dpkg-shlibdeps, run over the stripped programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

# The changelog entry is dated by the commit it is built from, so rebuilding a commit gives the
# same package.
set(MOVERDECK_PACKAGE_DATE "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cD
                  WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                  OUTPUT_VARIABLE MOVERDECK_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT MOVERDECK_PACKAGE_DATE)
  string(TIMESTAMP MOVERDECK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()

# Debian's per-package documents, only in the package (a `make install` does not need them).
set(MOVERDECK_DEB_DOCS "${PROJECT_BINARY_DIR}/packaging/deb")
configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in" "${MOVERDECK_DEB_DOCS}/changelog.Debian" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/copyright" "${MOVERDECK_DEB_DOCS}/copyright" COPYONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/deb/install-docs.cmake.in"
               "${MOVERDECK_DEB_DOCS}/install-docs.cmake" @ONLY)
set(CPACK_INSTALL_SCRIPTS "${MOVERDECK_DEB_DOCS}/install-docs.cmake")

include(CPack)
