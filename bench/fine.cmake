# SPDX-License-Identifier: GPL-2.0-or-later
# The fine look: processor time of one frame, alone and with the film rule,
# on photographs and on a camera-like film that ffmpeg makes.
add_executable(fine_bench fine_bench.cpp)
target_link_libraries(fine_bench PRIVATE asctool_built_modules asctoolcore benchmark::benchmark_main)
target_compile_definitions(fine_bench PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}"
  FFMPEG_BINARY="${FFMPEG_BINARY}")
