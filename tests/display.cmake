# SPDX-License-Identifier: GPL-2.0-or-later
# The picture displays: the window on a private X server, and pixels in a
# terminal.
find_package(X11 REQUIRED)
find_package(ZLIB REQUIRED)
add_library(displaysupport STATIC ${CMAKE_CURRENT_SOURCE_DIR}/display_support.cpp)
target_include_directories(displaysupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(displaysupport PRIVATE LSAN_SUPPRESSIONS="${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
target_link_libraries(displaysupport PUBLIC textpic_hosts PRIVATE X11::X11 PNG::PNG ZLIB::ZLIB util)

if(TEXTPIC_HAVE_WINDOW)
  add_executable(window_tests ${CMAKE_CURRENT_SOURCE_DIR}/window_test.cpp)
  target_link_libraries(window_tests PRIVATE displaysupport asctoolsupport testsupport GTest::gtest_main)
  target_compile_definitions(window_tests PRIVATE
    PLAYER_BINARY="$<TARGET_FILE:player>"
    MAKE_SAMPLE_BINARY="$<TARGET_FILE:make_sample>")
  add_dependencies(window_tests player converter make_sample asctool)
  gtest_discover_tests(window_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

add_executable(pixels_tests ${CMAKE_CURRENT_SOURCE_DIR}/pixels_test.cpp)
target_link_libraries(pixels_tests PRIVATE displaysupport asctoolsupport testsupport ptyscreen GTest::gtest_main)
target_compile_definitions(pixels_tests PRIVATE TERMINAL_PROBE="$<TARGET_FILE:terminal_probe>")
add_dependencies(pixels_tests terminal_probe asctool)
gtest_discover_tests(pixels_tests DISCOVERY_TIMEOUT 30)

# Screenshots of the windows for the README (scripts/screenshots.sh).
add_executable(window_shot ${CMAKE_CURRENT_SOURCE_DIR}/window_shot.cpp)
target_link_libraries(window_shot PRIVATE displaysupport PNG::PNG)
