# Every program, library, test and benchmark of the build gets the protections Debian builds
# its own packages with. They come from dpkg-buildflags of the release the build runs on (its
# hardening features, all of them: bindnow is not among the defaults); what a release's dpkg
# does not give yet (Debian 12 has neither stack clash nor control-flow protection, which
# Debian 13 adds) and everything where dpkg-buildflags is absent comes from the list below.
# `make package` packs the programs of this same build, so the package has the same flags.
#
# Off by default in sanitizer and fuzzing builds: they instrument memory accesses themselves,
# and the sanitizers miss what the fortified C library functions check.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(MOVERDECK_HARDENING_DEFAULT ON)
if(MOVERDECK_ASAN OR MOVERDECK_TSAN OR MOVERDECK_FUZZ)
  set(MOVERDECK_HARDENING_DEFAULT OFF)
endif()
option(MOVERDECK_HARDENING "Build with the hardening flags of Debian's dpkg-buildflags"
       ${MOVERDECK_HARDENING_DEFAULT})
# Bounds and precondition checks in the C++ library (operator[], front(), iterators of
# vector, string, span...) turn a wrong index into an abort instead of a silent read or write.
# On wherever the tests or the fuzz targets are built, so the code they run is checked; `make
# package` shares the test build, so the programs it packs keep the checks too.
set(MOVERDECK_GLIBCXX_ASSERTIONS_DEFAULT OFF)
if(MOVERDECK_BUILD_TESTS OR MOVERDECK_FUZZ)
  set(MOVERDECK_GLIBCXX_ASSERTIONS_DEFAULT ON)
endif()
option(MOVERDECK_GLIBCXX_ASSERTIONS "Build with the C++ library's assertions (_GLIBCXX_ASSERTIONS)"
       ${MOVERDECK_GLIBCXX_ASSERTIONS_DEFAULT})

if(MOVERDECK_GLIBCXX_ASSERTIONS)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(NOT MOVERDECK_HARDENING)
  return()
endif()

# dpkg-buildflags' hardening features, from its whole answer: optimisation, debug and path
# mapping flags stay the build type's own.
function(moverdeck_dpkg_hardening_flags out_compile out_link)
  set(compile "")
  set(link "")
  find_program(MOVERDECK_DPKG_BUILDFLAGS dpkg-buildflags)
  if(MOVERDECK_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                "${MOVERDECK_DPKG_BUILDFLAGS}" --get ${kind}
        OUTPUT_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        continue()
      endif()
      separate_arguments(answer UNIX_COMMAND "${answer}")
      foreach(flag IN LISTS answer)
        if(flag MATCHES "^-Wl,-z,")
          list(APPEND link "${flag}")
        elseif(flag MATCHES "^-fstack-protector|^-fstack-clash-protection$|^-fcf-protection|^-mbranch-protection="
               OR flag MATCHES "^-[DU]_FORTIFY_SOURCE|^-Wformat|^-Werror=format-security$")
          list(APPEND compile "${flag}")
        endif()
      endforeach()
    endforeach()
  endif()
  set(${out_compile} "${compile}" PARENT_SCOPE)
  set(${out_link} "${link}" PARENT_SCOPE)
endfunction()

moverdeck_dpkg_hardening_flags(MOVERDECK_HARDENING_COMPILE MOVERDECK_HARDENING_LINK)

# What every release gets, whatever its dpkg says: one flag of each kind, the release's own
# choice where it made one (_FORTIFY_SOURCE=3 on a release that uses it).
function(moverdeck_require_flag pattern flag)
  if(NOT MOVERDECK_HARDENING_COMPILE MATCHES "${pattern}")
    string(MAKE_C_IDENTIFIER "MOVERDECK_HAS${flag}" known)
    check_cxx_compiler_flag("${flag}" ${known})
    if(${known})
      list(APPEND MOVERDECK_HARDENING_COMPILE "${flag}")
    endif()
  endif()
  set(MOVERDECK_HARDENING_COMPILE "${MOVERDECK_HARDENING_COMPILE}" PARENT_SCOPE)
endfunction()
moverdeck_require_flag("-fstack-protector" -fstack-protector-strong)
moverdeck_require_flag("-fstack-clash-protection" -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  moverdeck_require_flag("-fcf-protection" -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  moverdeck_require_flag("-mbranch-protection" -mbranch-protection=standard)
endif()
moverdeck_require_flag("-Wformat" -Wformat)
moverdeck_require_flag("-Werror=format-security" -Werror=format-security)
if(NOT MOVERDECK_HARDENING_COMPILE MATCHES "-D_FORTIFY_SOURCE=")
  list(APPEND MOVERDECK_HARDENING_COMPILE -D_FORTIFY_SOURCE=2)
endif()
foreach(flag -Wl,-z,relro -Wl,-z,now)
  if(NOT flag IN_LIST MOVERDECK_HARDENING_LINK)
    list(APPEND MOVERDECK_HARDENING_LINK "${flag}")
  endif()
endforeach()
# The programs are not marked for control-flow protection (IBT, SHSTK) although all the code
# compiled here has it: the linker marks a program only when every object in it is marked, and
# the C library's start files of Debian 12 and 13 are not, nor are the ngtcp2 archives of
# Debian 12. Forcing the mark would promise what that code does not keep, should a kernel one
# day enforce it; hardening-check's "no" there is read with the compiler's record instead.

# The fortified C library functions need the optimiser (glibc warns, and -Werror fails, at
# -O0): not in Debug builds, as in Debian's own noopt builds.
foreach(flag IN LISTS MOVERDECK_HARDENING_COMPILE)
  if(flag MATCHES "_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:${flag}>")
  else()
    add_compile_options("${flag}")
  endif()
endforeach()
add_link_options(${MOVERDECK_HARDENING_LINK})

# Position-independent executables, as Debian's compiler makes them by default (others may
# not). Every object is compiled for one, since the static libraries end up in the programs;
# -fPIC instead would keep calls between a library's own functions from being inlined.
check_cxx_compiler_flag(-fPIE MOVERDECK_HAS_FPIE)
if(MOVERDECK_HAS_FPIE)
  add_compile_options(-fPIE)
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-pie>")
endif()

string(REPLACE ";" " " MOVERDECK_HARDENING_SUMMARY "${MOVERDECK_HARDENING_COMPILE};${MOVERDECK_HARDENING_LINK}")
message(STATUS "Hardening flags: ${MOVERDECK_HARDENING_SUMMARY}")
