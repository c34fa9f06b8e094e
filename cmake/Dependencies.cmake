# Every third-party library comes from Debian packages (scripts/setup-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Boost.URL's compiled library is used where the system has one (from Boost 1.83 there is no
# other way); without it, src/feed builds its sources itself.
if(POLICY CMP0167)
  cmake_policy(SET CMP0167 NEW)  # Boost's own CMake package files, not CMake's FindBoost
endif()
find_package(Boost 1.81 REQUIRED OPTIONAL_COMPONENTS url)
find_package(OpenSSL 3 REQUIRED)
find_package(simdjson REQUIRED)
find_package(CLI11 REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc data)
if(MOVERDECK_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
# The screen model of the pseudo-terminal tests and of the client load benchmark.
if(MOVERDECK_BUILD_TESTS OR MOVERDECK_FUZZ OR MOVERDECK_BUILD_BENCHMARKS)
  pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
endif()
if(MOVERDECK_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

# ngtcp2 1.x with its GnuTLS crypto backend (the QUIC feed and the stand-in service's QUIC
# server). Debian 12 has 1.x only in backports, so the archives are linked in: the programs
# then run on a plain Debian 12, needing only its own GnuTLS. moverdeck::ngtcp2 carries both.
pkg_check_modules(NGTCP2_PC REQUIRED libngtcp2>=1.0 libngtcp2_crypto_gnutls)
pkg_check_modules(GNUTLS REQUIRED IMPORTED_TARGET gnutls)
find_library(MOVERDECK_NGTCP2_ARCHIVE NAMES libngtcp2.a HINTS ${NGTCP2_PC_LIBRARY_DIRS} REQUIRED)
find_library(MOVERDECK_NGTCP2_CRYPTO_ARCHIVE NAMES libngtcp2_crypto_gnutls.a
             HINTS ${NGTCP2_PC_LIBRARY_DIRS} REQUIRED)
add_library(moverdeck::ngtcp2 INTERFACE IMPORTED GLOBAL)
if(NGTCP2_PC_INCLUDE_DIRS)
  target_include_directories(moverdeck::ngtcp2 SYSTEM INTERFACE ${NGTCP2_PC_INCLUDE_DIRS})
endif()
# The crypto archive refers to the core one, so it comes first on the link line.
target_link_libraries(moverdeck::ngtcp2 INTERFACE
  "${MOVERDECK_NGTCP2_CRYPTO_ARCHIVE}" "${MOVERDECK_NGTCP2_ARCHIVE}" PkgConfig::GNUTLS)
