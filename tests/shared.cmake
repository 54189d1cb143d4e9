# SPDX-License-Identifier: GPL-2.0-or-later
add_executable(shared_tests shared_frame_test.cpp shared_fileops_test.cpp shared_clock_test.cpp shared_keys_test.cpp
  shared_replace_file_test.cpp shared_frame_reader_test.cpp)
target_link_libraries(shared_tests PRIVATE testsupport GTest::gtest_main)
gtest_discover_tests(shared_tests)

# The task pool and its stages.
add_executable(tasks_tests shared_tasks_test.cpp)
target_link_libraries(tasks_tests PRIVATE textpic_tasks GTest::gtest_main)
gtest_discover_tests(tasks_tests)
