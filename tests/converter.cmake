# SPDX-License-Identifier: GPL-2.0-or-later
# converter: the loader, the glyph analysis, the matcher and the cell walk
# in process, and the program itself in a temporary directory.
add_executable(converter_tests
  converter_bitmap_test.cpp
  converter_conversion_test.cpp
  converter_glyphs_test.cpp
  converter_matcher_test.cpp
  converter_program_test.cpp
  converter_reference.cpp
)
target_link_libraries(converter_tests PRIVATE testsupport converter_driver convsample GTest::gtest_main util)
target_compile_definitions(converter_tests PRIVATE CONVERTER_PATH="$<TARGET_FILE:converter>")
add_dependencies(converter_tests converter)
gtest_discover_tests(converter_tests DISCOVERY_TIMEOUT 60)

# Outputs pinned to the byte by the files in tests/data.
add_executable(golden_converter_tests golden_converter_test.cpp)
target_link_libraries(golden_converter_tests PRIVATE testsupport GTest::gtest_main)
target_compile_definitions(golden_converter_tests PRIVATE
  CONVERTER_PATH="$<TARGET_FILE:converter>" MAKE_SAMPLE_PATH="$<TARGET_FILE:make_sample>"
  TEXTPIC_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_dependencies(golden_converter_tests converter make_sample)
gtest_discover_tests(golden_converter_tests)
