add_executable(shared_tests shared_frame_test.cpp shared_fileops_test.cpp shared_clock_test.cpp
  shared_replace_file_test.cpp)
target_link_libraries(shared_tests PRIVATE testsupport GTest::gtest_main)
gtest_discover_tests(shared_tests)
