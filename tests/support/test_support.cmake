# The screen model over libvterm and the pseudo-terminal harness, shared by the tests and the
# benchmarks that run the client in a pseudo-terminal; included from both, so the release tree
# (built without the tests) defines it the same way.
if(NOT TARGET moverdeck_test_support)
  set(pty_support ${PROJECT_SOURCE_DIR}/tests/support)
  add_library(moverdeck_test_support STATIC
    ${pty_support}/screen_model.cpp
    ${pty_support}/pty_harness.cpp
  )
  target_include_directories(moverdeck_test_support PUBLIC ${pty_support}/include)
  target_link_libraries(moverdeck_test_support PUBLIC moverdeck_term PkgConfig::VTERM)
endif()
