# The fine look: processor time of one frame, alone and with the film rule.
add_executable(fine_bench fine_bench.cpp)
target_link_libraries(fine_bench PRIVATE asctool_built_modules asctoolcore benchmark::benchmark_main)
target_compile_definitions(fine_bench PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}")
