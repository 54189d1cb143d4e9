// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's outputs for the built-in sample, pinned to the byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "golden.h"
#include "run_process.h"

namespace fs = std::filesystem;

TEST(Golden, ConverterFrameAndListingOfTheSample) {
  const fs::path dir = fs::temp_directory_path() / ("textpic-golden-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(RunProcess(MAKE_SAMPLE_PATH, {"m16m"}, dir.string()).status, 0);
  const ProcessResult run = RunProcess(CONVERTER_PATH, {}, dir.string());
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(MatchesGolden("sample.asc", ReadWhole((dir / "bmp1.asc").string())));
  EXPECT_TRUE(MatchesGolden("sample-listing.txt", run.output));
  fs::remove_all(dir);
}
