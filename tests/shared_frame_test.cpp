// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "screen.h"
#include "textscreen.h"
#include "virtual_host.h"

TEST(ScreenFrame, CellsLieRowMajorCharacterThenAttribute) {
  EXPECT_EQ(CellOffset(0, 0), 0u);
  EXPECT_EQ(CellOffset(0, 1), 2u);
  EXPECT_EQ(CellOffset(1, 0), 160u);
  EXPECT_EQ(CellOffset(49, 79), 7998u);  // the last cell is the last two bytes

  ScreenFrame frame{};
  PutCell(frame, 49, 79, {'Z', 0x1E});
  EXPECT_EQ(frame[7998], 'Z');
  EXPECT_EQ(frame[7999], 0x1E);
  EXPECT_EQ(CellAt(frame, 49, 79).attribute, 0x1E);
  EXPECT_EQ(ForegroundIndex(0x1E), 14);
  EXPECT_EQ(BackgroundIndex(0x9E), 9);  // bit 7 is part of the background: bright
}

TEST(ScreenFrame, InitialisedScreenIsBlankAndShown) {
  VirtualHost host;
  ScopedHost installed(host);
  TextMemory.fill(0xAB);
  InitTextScreen();
  EXPECT_TRUE(host.initialised);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) {
      const ScreenCell cell = CellAt(TextMemory, r, c);
      ASSERT_EQ(cell.character, 0x20);
      ASSERT_EQ(cell.attribute, 0x07);
    }
  ASSERT_FALSE(host.Shots().empty());
  EXPECT_EQ(host.Shots().back().frame, BlankFrame());
}

TEST(FrameFile, TheWholeSizeTellsStillFromFilm) {
  struct Case {
    std::uint32_t size;
    bool still;
    std::uint64_t whole;
    std::uint64_t partial;
  };
  for (const Case c : {Case{0, false, 0, 0}, Case{5000, false, 0, 5000}, Case{8000, true, 1, 0},
                       Case{12000, false, 1, 4000}, Case{16000, false, 2, 0}, Case{73536, false, 9, 1536}}) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(IsStill(c.size), c.still);
    EXPECT_EQ(WholeFrames(c.size), c.whole);
    EXPECT_EQ(PartialFrameBytes(c.size), c.partial);
  }
}
