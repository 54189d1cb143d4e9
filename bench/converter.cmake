# SPDX-License-Identifier: GPL-2.0-or-later
# converter: one cell, the walk of a whole picture, loading, and the whole
# program run headless.
add_executable(converter_bench converter_bench.cpp)
target_link_libraries(converter_bench PRIVATE converter_driver convsample benchmark::benchmark)
target_compile_definitions(converter_bench PRIVATE CONVERTER_PATH="$<TARGET_FILE:converter>")
add_dependencies(converter_bench converter)
