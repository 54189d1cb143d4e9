# SPDX-License-Identifier: GPL-2.0-or-later
# The looks scored against the photographs they were made from, with chafa
# and img2txt on the same pictures where they are installed. The photo set
# comes from python3-skimage's data images (scripts/setup.sh), TEXTPIC_PHOTOS.
find_package(PNG REQUIRED)
add_executable(quality_bench quality_bench.cpp)
target_link_libraries(quality_bench PRIVATE asctool_built_modules asctoolcore PNG::PNG Threads::Threads)
target_compile_definitions(quality_bench PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}")
