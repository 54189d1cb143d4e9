# SPDX-License-Identifier: GPL-2.0-or-later
# asctool: its logic through the library, and the built program run on
# media the tests make with the ffmpeg command.
find_program(FFMPEG_BINARY ffmpeg REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)
find_program(PYTHON3_BINARY python3 REQUIRED)

add_library(asctoolsupport STATIC asctool_support.cpp)
target_include_directories(asctoolsupport PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(asctoolsupport PUBLIC textpic_runtime)
target_compile_definitions(asctoolsupport PUBLIC
  ASCTOOL_BINARY="$<TARGET_FILE:asctool>"
  CONVERTER_BINARY="$<TARGET_FILE:converter>"
  FFMPEG_BINARY="${FFMPEG_BINARY}"
  PYTHON3_BINARY="${PYTHON3_BINARY}"
  CHROMIUM_PAGE_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/chromium_page.py")

add_executable(asctool_tests
  asctool_scale_test.cpp
  asctool_timing_test.cpp
  asctool_pipeline_test.cpp
  asctool_render_test.cpp
  asctool_html_test.cpp
  asctool_cli_test.cpp
  asctool_inputs_test.cpp
  asctool_formats_test.cpp
  asctool_safety_test.cpp
  golden_asctool_test.cpp
  asctool_play_test.cpp
  asctool_play_cli_test.cpp)
target_link_libraries(asctool_tests PRIVATE
  asctool_built_modules asctoolcore asctoolsupport testsupport ptyscreen PNG::PNG GIF::GIF ZLIB::ZLIB GTest::gtest_main)
# The peak memory of a program run from the tests, counted apart from the tests' own.
add_executable(peak_memory peak_memory.cpp)
target_compile_definitions(asctool_tests PRIVATE PEAK_MEMORY_BINARY="$<TARGET_FILE:peak_memory>")
add_dependencies(asctool_tests asctool converter peak_memory)
target_compile_definitions(asctool_tests PRIVATE TEXTPIC_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
set(TEXTPIC_PHOTOS /usr/lib/python3/dist-packages/skimage/data CACHE PATH
    "Directory holding the quality benchmark's photographs")
target_compile_definitions(asctool_tests PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}")
gtest_discover_tests(asctool_tests DISCOVERY_TIMEOUT 30)

# The modules' one C entry each.
add_test(NAME Modules.OfferOnlyTheirCEntry
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check_module_exports.sh $<TARGET_FILE_DIR:asctool_video>)
