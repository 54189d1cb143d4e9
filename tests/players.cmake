# SPDX-License-Identifier: GPL-2.0-or-later
add_executable(players_tests player_test.cpp slideshow_test.cpp)
target_link_libraries(players_tests PRIVATE testsupport players GTest::gtest_main)
gtest_discover_tests(players_tests)

add_executable(players_process_tests players_process_test.cpp)
target_link_libraries(players_process_tests PRIVATE testsupport GTest::gtest_main)
target_compile_definitions(players_process_tests PRIVATE
  PLAYER_BINARY="$<TARGET_FILE:player>" SLIDESHOW_BINARY="$<TARGET_FILE:slideshow>"
  CONVERTER_BINARY="$<TARGET_FILE:converter>" TEXTPIC_VERSION="${PROJECT_VERSION}")
add_dependencies(players_process_tests player slideshow converter)
gtest_discover_tests(players_process_tests)

add_executable(players_pty_tests players_pty_test.cpp)
target_link_libraries(players_pty_tests PRIVATE ptyscreen testsupport GTest::gtest_main)
target_compile_definitions(players_pty_tests PRIVATE
  PLAYER_BINARY="$<TARGET_FILE:player>" SLIDESHOW_BINARY="$<TARGET_FILE:slideshow>")
add_dependencies(players_pty_tests player slideshow)
gtest_discover_tests(players_pty_tests)
