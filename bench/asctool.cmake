# asctool: films from a video on one core and on all, and one large JPEG to
# a frame. The media are made with the ffmpeg command on the first run.
find_program(FFMPEG_BINARY ffmpeg REQUIRED)
add_executable(asctool_bench asctool_bench.cpp)
target_link_libraries(asctool_bench PRIVATE asctoolcore benchmark::benchmark_main)
target_compile_definitions(asctool_bench PRIVATE FFMPEG_BINARY="${FFMPEG_BINARY}")
