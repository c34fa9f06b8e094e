# moverdeck-sim as a child process, for the end-to-end tests and the client load benchmark;
# included from both, so the release tree (built without the tests) defines it the same way.
if(NOT TARGET sim_test_support)
  add_library(sim_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/sim/sim_process.cpp)
  target_include_directories(sim_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests/sim)
endif()
