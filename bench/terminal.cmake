# SPDX-License-Identifier: GPL-2.0-or-later
# Cost of presenting frames on a terminal.
add_executable(terminal_bench ${CMAKE_CURRENT_SOURCE_DIR}/terminal_bench.cpp)
target_link_libraries(terminal_bench PRIVATE textpic_runtime benchmark::benchmark_main)
