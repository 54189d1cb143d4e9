# SPDX-License-Identifier: GPL-2.0-or-later
add_executable(players_bench players_bench.cpp)
target_link_libraries(players_bench PRIVATE benchmark::benchmark util)
target_compile_definitions(players_bench PRIVATE PLAYER_BINARY="$<TARGET_FILE:player>")
add_dependencies(players_bench player)
