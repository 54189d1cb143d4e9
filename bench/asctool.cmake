# SPDX-License-Identifier: GPL-2.0-or-later
# asctool: films from a video on one core and on all, and one large JPEG to
# a frame, a small PNG decoded. The media are made with the ffmpeg command
# on the first run.
find_program(FFMPEG_BINARY ffmpeg REQUIRED)
add_executable(asctool_bench asctool_bench.cpp)
target_link_libraries(asctool_bench PRIVATE asctool_built_modules asctoolcore benchmark::benchmark_main)
target_compile_definitions(asctool_bench PRIVATE FFMPEG_BINARY="${FFMPEG_BINARY}" TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}")

# The whole programs side by side with their yardsticks (img2txt, timg,
# chafa where installed; the converter; ffmpeg decoding alone), ratios of
# interleaved runs, and peak memory.
find_package(ZLIB REQUIRED)
add_executable(asctool_compare asctool_compare.cpp)
target_link_libraries(asctool_compare PRIVATE ZLIB::ZLIB)
target_compile_definitions(asctool_compare PRIVATE
  FFMPEG_BINARY="${FFMPEG_BINARY}"
  ASCTOOL_BINARY="$<TARGET_FILE:asctool>"
  CONVERTER_BINARY="$<TARGET_FILE:converter>"
  TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}")
add_dependencies(asctool_compare asctool converter)
