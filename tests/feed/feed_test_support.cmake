# The feed's test peers and client harness, shared by the feed tests and the feed benchmarks;
# included from both, so the release tree (built without the tests) defines it the same way.
if(NOT TARGET feed_test_support)
  set(feed_support ${PROJECT_SOURCE_DIR}/tests/feed)
  add_library(feed_test_support STATIC
    ${feed_support}/beast_peer.cpp
    ${feed_support}/python_peer.cpp
    ${feed_support}/test_certs.cpp
    ${feed_support}/test_messages.cpp
    ${feed_support}/feed_client.cpp)
  target_include_directories(feed_test_support PUBLIC ${feed_support}
    ${PROJECT_SOURCE_DIR}/tests/support/include)
  target_link_libraries(feed_test_support PUBLIC moverdeck_feed Boost::headers OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(feed_test_support PRIVATE
    MOVERDECK_WS_PEER_SCRIPT="${feed_support}/ws_peer.py"
    MOVERDECK_WS_FAULT_PEER_SCRIPT="${feed_support}/ws_fault_peer.py")
endif()
