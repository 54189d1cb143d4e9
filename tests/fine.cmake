# The fine look: its frames scored against the pictures they came from,
# exactness, threads, and the rule between film frames.
add_executable(fine_tests fine_look_test.cpp looks_test.cpp)
target_link_libraries(fine_tests PRIVATE asctoolcore asctoolsupport testsupport GTest::gtest_main)
add_dependencies(fine_tests asctool)
gtest_discover_tests(fine_tests DISCOVERY_TIMEOUT 30)
