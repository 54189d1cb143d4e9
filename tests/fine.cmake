# SPDX-License-Identifier: GPL-2.0-or-later
# The fine look: its frames scored against the pictures they came from,
# exactness, threads, and the rule between film frames.
add_executable(fine_tests fine_look_test.cpp looks_test.cpp)
target_link_libraries(fine_tests PRIVATE asctool_built_modules asctoolcore asctoolsupport testsupport GTest::gtest_main)
add_dependencies(fine_tests asctool)
gtest_discover_tests(fine_tests DISCOVERY_TIMEOUT 30)

# The fast conversion against its plain reference, and golden frames, on
# made pictures and photographs of python3-skimage.
set(TEXTPIC_PHOTOS /usr/lib/python3/dist-packages/skimage/data CACHE PATH
    "Directory holding the quality benchmark's photographs")
add_executable(fine_reference_tests fine_reference_test.cpp)
target_link_libraries(fine_reference_tests PRIVATE asctoolcore testsupport GTest::gtest_main)
target_compile_definitions(fine_reference_tests PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}"
  TEXTPIC_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
gtest_discover_tests(fine_reference_tests DISCOVERY_TIMEOUT 30)

# The block look: its characters, colours, scores, the rule between film
# frames and a golden frame.
add_executable(blocks_tests blocks_look_test.cpp)
target_link_libraries(blocks_tests PRIVATE asctool_built_modules asctoolcore asctoolsupport testsupport GTest::gtest_main)
add_dependencies(blocks_tests asctool)
target_compile_definitions(blocks_tests PRIVATE TEXTPIC_PHOTOS="${TEXTPIC_PHOTOS}"
  TEXTPIC_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
gtest_discover_tests(blocks_tests DISCOVERY_TIMEOUT 30)

# The searched look.
add_executable(best_tests best_look_test.cpp)
target_link_libraries(best_tests PRIVATE asctool_built_modules asctoolcore asctoolsupport testsupport GTest::gtest_main)
target_compile_definitions(best_tests PRIVATE TEXTPIC_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
add_dependencies(best_tests asctool)
gtest_discover_tests(best_tests DISCOVERY_TIMEOUT 30)
