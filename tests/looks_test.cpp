// SPDX-License-Identifier: GPL-2.0-or-later
// The registry of looks: names, order, the default, the `l` key's round,
// each look's grid, and the one --look parser of every subcommand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asctool_support.h"
#include "looks.h"
#include "virtual_host.h"

namespace {

TEST(Looks, FoundByNameInTheRegistrysOrder) {
  EXPECT_EQ(LookNames(), "classic,fine,blocks,best");
  ASSERT_EQ(AllLooks().size(), 4u);
  for (const Look* look : AllLooks()) EXPECT_EQ(FindLook(look->Name()), look) << look->Name();
  EXPECT_EQ(FindLook("grand"), nullptr);
  EXPECT_EQ(FindLook(""), nullptr);
  EXPECT_EQ(FindLook("Fine"), nullptr);
  EXPECT_EQ(&DefaultLook(), FindLook("fine"));
}

// The searched look is too slow to play, so the key leaves it out.
TEST(Looks, TheKeyGoesRoundEveryLookButTheSearchedOne) {
  const Look* look = &DefaultLook();
  std::vector<const Look*> seen;
  for (std::size_t k = 0; k + 1 < AllLooks().size(); ++k) {
    seen.push_back(look);
    look = &NextLook(*look);
  }
  EXPECT_EQ(look, &DefaultLook());
  EXPECT_EQ(&NextLook(*FindLook("classic")), FindLook("fine"));
  EXPECT_EQ(&NextLook(*FindLook("fine")), FindLook("blocks"));
  EXPECT_EQ(&NextLook(*FindLook("blocks")), FindLook("classic"));
  EXPECT_EQ(&NextLook(*FindLook("best")), FindLook("classic"));
  for (const Look* each : AllLooks())
    EXPECT_EQ(std::find(seen.begin(), seen.end(), each) != seen.end(), each->PlaysLive()) << each->Name();
  EXPECT_FALSE(FindLook("best")->PlaysLive());
}

TEST(Looks, EachTakesItsGrid) {
  struct Case {
    const char* name;
    LookGrid grid;
    int width, height, cell;
    bool rule;
  };
  for (const Case& c : {Case{"classic", LookGrid::Planes, 320, 200, 4, false},
                        Case{"fine", LookGrid::Screen, 640, 400, 8, true},
                        Case{"blocks", LookGrid::Screen, 640, 400, 8, true},
                        Case{"best", LookGrid::Screen, 640, 400, 8, true}}) {
    const Look& look = *FindLook(c.name);
    EXPECT_EQ(look.Grid(), c.grid) << c.name;
    EXPECT_EQ(look.Width(), c.width) << c.name;
    EXPECT_EQ(look.Height(), c.height) << c.name;
    EXPECT_EQ(look.CellPixels(), c.cell) << c.name;
    EXPECT_EQ(look.StartFilm()->NewRule() != nullptr, c.rule) << c.name;
    EXPECT_FALSE(look.Summary().empty()) << c.name;
  }
}

class LookOption : public testing::Test {
 protected:
  ScopedTempDir dir_;
};

// Every subcommand that takes --look refuses an unknown one alike, before
// reading its input.
TEST_F(LookOption, OneMessageForAnUnknownLookEverywhere) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", "missing.png", "out.asc", "--look", "grand"},
        std::vector<std::string>{"film", "missing.mp4", "out.asc", "--look", "grand"},
        std::vector<std::string>{"play", "missing.mp4", "--look", "grand"}}) {
    const ToolRun run = RunAsctool(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "asctool: --look: grand not in {classic,fine,blocks,best} (see asctool --help)\n")
        << args[0];
  }
}

// --view beside --look, in every subcommand that takes it.
TEST_F(LookOption, OneMessageForAnUnknownViewEverywhere) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", "missing.png", "out.asc", "--look", "best", "--view", "middle"},
        std::vector<std::string>{"film", "missing.mp4", "out.asc", "--view", "middle"},
        std::vector<std::string>{"play", "missing.mp4", "--view", "middle"}}) {
    const ToolRun run = RunAsctool(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "asctool: --view: middle not in {near,far} (see asctool --help)\n") << args[0];
  }
}

}  // namespace
