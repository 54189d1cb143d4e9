# The terminal display in real terminal emulators (xterm, rxvt-unicode) on a
# private X server. One run of the program for each emulator, so each starts
# one X server for all its cases; a run with nothing to judge (no Xvfb, no
# emulator) is reported as skipped.
add_executable(emulator_tests ${CMAKE_CURRENT_SOURCE_DIR}/emulator_test.cpp)
target_link_libraries(emulator_tests PRIVATE displaysupport asctoolsupport testsupport PNG::PNG GTest::gtest_main)
target_compile_definitions(emulator_tests PRIVATE
  PLAYER_BINARY="$<TARGET_FILE:player>"
  MAKE_SAMPLE_BINARY="$<TARGET_FILE:make_sample>")
add_dependencies(emulator_tests player make_sample asctool)
foreach(emulator xterm urxvt)
  add_test(NAME Emulators.${emulator} COMMAND emulator_tests --gtest_filter=*/${emulator})
  set_tests_properties(Emulators.${emulator} PROPERTIES
    TIMEOUT 240 SKIP_REGULAR_EXPRESSION "cannot be judged here: ")
endforeach()
