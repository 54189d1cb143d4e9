# SPDX-License-Identifier: GPL-2.0-or-later
# The conversion core apart from any program: each vector kernel of the
# fine look against its plain reference, the weights of the second look
# and the shares of the diffusion.
add_executable(core_tests core_fine_kernels_test.cpp)
target_link_libraries(core_tests PRIVATE textpic_convert GTest::gtest_main)
target_compile_options(core_tests PRIVATE -ffp-contract=off)
gtest_discover_tests(core_tests DISCOVERY_TIMEOUT 30)
