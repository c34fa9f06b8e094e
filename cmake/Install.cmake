# What `cmake --install` (and so `make install` and the Debian package) puts in place: the two
# programs, their manual pages and the shell completions. Destinations are relative to the
# install prefix, so --prefix and DESTDIR both work. Tests and benchmarks install nothing.
include(GNUInstallDirs)

# Installing must not rebuild the test suite first: `make install` and `make package` build
# only what ships (the targets below).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Manual pages: the sources in doc/ carry the version and the default service host, filled in
# here; the installed copies are compressed as man-db and Debian expect.
set(MOVERDECK_MAN_PAGES "")
foreach(page moverdeck.1 moverdeck-sim.1)
  configure_file("${PROJECT_SOURCE_DIR}/doc/${page}.in" "${PROJECT_BINARY_DIR}/doc/${page}" @ONLY)
  add_custom_command(
    OUTPUT "${PROJECT_BINARY_DIR}/doc/${page}.gz"
    # -n: no name or time stamp in the archive, so the same page gives the same bytes.
    COMMAND gzip -9 -n -k -f "${PROJECT_BINARY_DIR}/doc/${page}"
    DEPENDS "${PROJECT_BINARY_DIR}/doc/${page}" "${PROJECT_SOURCE_DIR}/doc/${page}.in"
    VERBATIM)
  list(APPEND MOVERDECK_MAN_PAGES "${PROJECT_BINARY_DIR}/doc/${page}.gz")
endforeach()
add_custom_target(moverdeck_man_pages ALL DEPENDS ${MOVERDECK_MAN_PAGES})

install(TARGETS moverdeck moverdeck-sim RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The installed programs leave out the compilers' version strings (.comment), as dh_strip does
# for Debian's own: lintian reports the section as binary-has-unneeded-section.
foreach(program moverdeck moverdeck-sim)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
    COMMAND_ERROR_IS_FATAL ANY)")
endforeach()
install(FILES ${MOVERDECK_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# bash-completion loads completions/<command> on demand; zsh finds _<command> on its fpath.
foreach(program moverdeck moverdeck-sim)
  install(FILES "${PROJECT_SOURCE_DIR}/completions/${program}.bash"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions" RENAME "${program}")
  install(FILES "${PROJECT_SOURCE_DIR}/completions/_${program}"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/zsh/site-functions")
endforeach()
