# SPDX-License-Identifier: GPL-2.0-or-later
# The terminal display: character set, rendering, and the terminal host seen
# through a pseudo-terminal.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)

# Runs any of our programs in a pseudo-terminal and reads the screen back.
add_library(ptyscreen STATIC ${CMAKE_CURRENT_SOURCE_DIR}/pty_screen.cpp)
target_include_directories(ptyscreen PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(ptyscreen PUBLIC textpic_runtime PkgConfig::VTERM util)

add_executable(terminal_render_test
  ${CMAKE_CURRENT_SOURCE_DIR}/terminal_render_test.cpp)
target_link_libraries(terminal_render_test PRIVATE ptyscreen GTest::gtest_main)
gtest_discover_tests(terminal_render_test)

add_executable(terminal_probe ${CMAKE_CURRENT_SOURCE_DIR}/terminal_probe.cpp)
target_link_libraries(terminal_probe PRIVATE textpic_runtime)

add_executable(terminal_host_test ${CMAKE_CURRENT_SOURCE_DIR}/terminal_host_test.cpp)
target_link_libraries(terminal_host_test PRIVATE ptyscreen testsupport GTest::gtest_main)
target_compile_definitions(terminal_host_test PRIVATE
  TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
add_dependencies(terminal_host_test terminal_probe)
gtest_discover_tests(terminal_host_test)

add_executable(block_canvas_test ${CMAKE_CURRENT_SOURCE_DIR}/block_canvas_test.cpp)
target_link_libraries(block_canvas_test PRIVATE ptyscreen textpic_render GTest::gtest_main)
gtest_discover_tests(block_canvas_test)

add_executable(block_display_test ${CMAKE_CURRENT_SOURCE_DIR}/block_display_test.cpp)
target_link_libraries(block_display_test PRIVATE ptyscreen testsupport textpic_render GTest::gtest_main)
target_compile_definitions(block_display_test PRIVATE
  TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
add_dependencies(block_display_test terminal_probe)
gtest_discover_tests(block_display_test)
