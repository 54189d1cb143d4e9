# SPDX-License-Identifier: GPL-2.0-or-later
# The terminal display in real terminal emulators (xterm, rxvt-unicode) on a
# private X server. One run of the program for each emulator (and one for
# sixels), so each run starts one X server for all its cases; a run with
# nothing to judge (no Xvfb, no emulator) is reported as skipped.
add_executable(emulator_tests ${CMAKE_CURRENT_SOURCE_DIR}/emulator_test.cpp)
target_link_libraries(emulator_tests PRIVATE displaysupport asctoolsupport testsupport PNG::PNG GTest::gtest_main)
target_compile_definitions(emulator_tests PRIVATE
  PLAYER_BINARY="$<TARGET_FILE:player>"
  MAKE_SAMPLE_BINARY="$<TARGET_FILE:make_sample>")
add_dependencies(emulator_tests player make_sample asctool)
set(emulator_runs
  xterm "*/xterm:-*Sixel*"
  urxvt "*/urxvt"
  xterm_sixels "*Sixel*/xterm")
while(emulator_runs)
  list(POP_FRONT emulator_runs name filter)
  add_test(NAME Emulators.${name} COMMAND emulator_tests --gtest_filter=${filter})
  set_tests_properties(Emulators.${name} PROPERTIES
    TIMEOUT 240 SKIP_REGULAR_EXPRESSION "cannot be judged here: ")
endwhile()
