// SPDX-License-Identifier: GPL-2.0-or-later
// Glyph analysis: the measurements, the density order and the listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "converter_reference.h"
#include "font8x8.h"
#include "glyphs.h"
#include "listing.h"
#include "matcher.h"
#include "host.h"
#include "textscreen.h"
#include "virtual_host.h"

namespace {

TEST(RealForm, WorkedValues) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, " 0.0E+0000"},
      {0.25f, " 2.5E-0001"},
      {static_cast<float>(2 / 4.01), " 5.0E-0001"},
      {0.0997f, " 1.0E-0001"},
      {static_cast<float>(7 / 7.01), " 1.0E+0000"},
      {static_cast<float>(1 / 98.01), " 1.0E-0002"},
      // Halves round up, on the float's exact value.
      {0.125f, " 1.3E-0001"},
      {0.0625f, " 6.3E-0002"},
      {0.375f, " 3.8E-0001"},
      {0.12499999f, " 1.2E-0001"},
      // A carry into a new leading digit.
      {9.96f, " 1.0E+0001"},
      {0.0999f, " 1.0E-0001"},
      {-0.5f, "-5.0E-0001"},
      {1234.0f, " 1.2E+0003"},
      {1e-30f, " 1.0E-0030"},
      {3e38f, " 3.0E+0038"},
  };
  for (const auto& c : cases) EXPECT_EQ(RealForm(c.value), c.text) << c.value;
}

// The digits of a float from its exact decimal expansion, rounded half up.
std::string RealFormFromExpansion(float value) {
  char text[200];
  std::snprintf(text, sizeof text, "%.150e", std::fabs(static_cast<double>(value)));
  int two = (text[0] - '0') * 10 + (text[2] - '0');
  int exponent = std::atoi(std::strchr(text, 'e') + 1);
  if (text[3] >= '5') ++two;
  if (two == 100) {
    two = 10;
    ++exponent;
  }
  char out[40];
  std::snprintf(out, sizeof out, "%c%d.%dE%c%04d", value < 0 ? '-' : ' ', two / 10, two % 10,
                exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

TEST(RealForm, MatchesTheExactExpansionOverTheFloats) {
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> bits(0x00800000u, 0x7F7FFFFFu);  // normal floats
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t pattern = bits(random);
    float value;
    std::memcpy(&value, &pattern, sizeof value);
    ASSERT_EQ(RealForm(value), RealFormFromExpansion(value)) << value;
  }
  // Every quotient the glyph analysis can store.
  for (int s = 1; s <= 98; ++s)
    for (int count = 1; count <= s && count <= 49; ++count) {
      const float value = static_cast<float>(count / (s + 0.01));
      ASSERT_EQ(RealForm(value), RealFormFromExpansion(value)) << count << "/" << s;
    }
}

// A font whose every glyph is blank but `code`, which has the given rows.
std::array<std::uint8_t, 2048> FontWith(int code, const std::array<std::uint8_t, 8>& rows) {
  std::array<std::uint8_t, 2048> font{};
  for (int y = 0; y < 8; ++y)
    font[static_cast<std::size_t>(8 * code + y)] = rows[static_cast<std::size_t>(y)];
  return font;
}

TEST(MeasureGlyphs, WorkedGlyphs) {
  const struct {
    const char* name;
    std::array<std::uint8_t, 8> rows;
    int density;
    std::array<int, 4> counts;
  } cases[] = {
      {"blank", {0, 0, 0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {"full", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 64, {0, 0, 0, 0}},
      {"checkerboard", {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, 32, {0, 0, 0, 0}},
      {"single pixel", {0, 0, 0, 0x10, 0, 0, 0, 0}, 1, {0, 2, 0, 2}},
      {"vertical bar", {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}, 8, {0, 0, 14, 0}},
      {"upper half", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 32, {7, 0, 0, 0}},
      {"left half", {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, 32, {0, 0, 7, 0}},
      {"falling diagonal", {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, 8, {0, 0, 0, 12}},
      {"rising diagonal", {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, 8, {0, 12, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto font = FontWith(65, c.rows);
    GlyphTable table;
    MeasureGlyphs(font, table);
    EXPECT_EQ(table.density[65], c.density);
    const double s = c.counts[0] + c.counts[1] + c.counts[2] + c.counts[3] + 0.01;
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_EQ(table.feature[k][65], static_cast<float>(c.counts[k] / s)) << "k=" << k;
  }
}

std::string LineOf(const GlyphTable& table, std::uint8_t code) {
  char line[ListingLineBytes];
  ListingLine(table, code, line);
  return std::string(line, ListingLineBytes);
}

TEST(ListingLine, ShowsCharacterDensityAndFeatures) {
  const std::string zeros = " 0.0E+0000 0.0E+0000 0.0E+0000 0.0E+0000\r\n";
  GlyphTable blank;
  MeasureGlyphs(FontWith(65, {}), blank);
  EXPECT_EQ(LineOf(blank, 32), "     0" + zeros);
  EXPECT_EQ(LineOf(blank, 5), "     0" + zeros);  // control codes show as a space
  EXPECT_EQ(LineOf(blank, 127), "\x7F    0" + zeros);
  EXPECT_EQ(LineOf(blank, 0xDB), "\xDB    0" + zeros);

  GlyphTable dot;
  MeasureGlyphs(FontWith(65, {0, 0, 0, 0x10, 0, 0, 0, 0}), dot);
  EXPECT_EQ(LineOf(dot, 65), "A    1 0.0E+0000 5.0E-0001 0.0E+0000 5.0E-0001\r\n");
  GlyphTable bar;
  MeasureGlyphs(FontWith(66, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10}), bar);
  EXPECT_EQ(LineOf(bar, 66), "B    8 0.0E+0000 0.0E+0000 1.0E+0000 0.0E+0000\r\n");
  GlyphTable full;
  MeasureGlyphs(FontWith(200, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), full);
  EXPECT_EQ(LineOf(full, 200), "\xC8   64" + zeros);
}

TEST(DensityOrder, ExchangeSortExamples) {
  // Four codes 0..3 ahead of codes that are all denser, so the first four
  // entries sort as the four-code list alone.
  const struct {
    std::array<std::uint8_t, 4> density;
    std::array<std::uint8_t, 4> order;
  } cases[] = {
      {{5, 3, 3, 1}, {3, 2, 1, 0}},
      {{0, 1, 1, 0}, {0, 3, 2, 1}},
      {{7, 7, 7, 7}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    GlyphTable table;
    table.density.fill(64);
    std::copy(c.density.begin(), c.density.end(), table.density.begin());
    const auto order = DensityOrder(table);
    EXPECT_EQ((std::array<std::uint8_t, 4>{order[0], order[1], order[2], order[3]}), c.order);
    for (std::size_t i = 4; i < 256; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(MeasuredGlyphs, EqualTheMeasurementInExtendedPrecision) {
  GlyphTable reference;
  ReferenceMeasureGlyphs(RomFont8x8.data(), reference);
  const GlyphTable& measured = MeasuredGlyphs();
  EXPECT_EQ(measured.density, reference.density);
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t c = 0; c < 256; ++c)
      ASSERT_EQ(measured.feature[k][c], reference.feature[k][c]) << "k=" << k << " code=" << c;
}

// The tables written when the program is built are those the code makes now.
TEST(MeasuredGlyphs, BuiltInTablesEqualAMeasurementNow) {
  GlyphTable measured;
  MeasureGlyphs(RomFont8x8, measured);
  EXPECT_EQ(std::memcmp(&measured, &MeasuredGlyphs(), sizeof measured), 0);
  CandidateVectors candidates;
  MakeCandidateVectors(measured, candidates);
  EXPECT_EQ(std::memcmp(&candidates, &MeasuredCandidates(), sizeof candidates), 0);
  EXPECT_EQ(BuiltInListing(), GlyphListing(measured));
}

TEST(MeasureGlyphs, EqualsTheMeasurementInExtendedPrecisionOnAnyFont) {
  std::mt19937 random(3);
  for (int font = 0; font < 100; ++font) {
    std::array<std::uint8_t, 2048> bits;
    // Sparse and dense glyphs as well as noise, for every count and sum.
    const int mode = font % 3;
    for (auto& b : bits) {
      const auto r = static_cast<std::uint8_t>(random());
      b = mode == 0   ? r
          : mode == 1 ? (r & static_cast<std::uint8_t>(random()))
                      : (r | static_cast<std::uint8_t>(random()));
    }
    GlyphTable fast, reference;
    MeasureGlyphs(bits, fast);
    ReferenceMeasureGlyphs(bits.data(), reference);
    ASSERT_EQ(fast.density, reference.density);
    ASSERT_EQ(fast.feature, reference.feature) << "font " << font;
  }
}

TEST(MeasuredGlyphs, BuiltInFontHasTheCodePage437Shapes) {
  const GlyphTable& table = MeasuredGlyphs();
  EXPECT_EQ(table.density[0x20], 0);   // space
  EXPECT_EQ(table.density[0xDB], 64);  // full block
  EXPECT_EQ(table.density[0xB1], 32);  // the middle shade is a checkerboard
  EXPECT_EQ(LineOf(table, 0xB1), "\xB1   32 0.0E+0000 0.0E+0000 0.0E+0000 0.0E+0000\r\n");
  // The three codes where the source font's code page differs.
  const auto glyph = [](int code) {
    return std::vector<std::uint8_t>(RomFont8x8.begin() + 8 * code, RomFont8x8.begin() + 8 * code + 8);
  };
  EXPECT_EQ(glyph(0x9B), (std::vector<std::uint8_t>{0x18, 0x18, 0x7E, 0xC0, 0xC0, 0x7E, 0x18, 0x18}));
  EXPECT_EQ(glyph(0x9D), (std::vector<std::uint8_t>{0x66, 0x66, 0x3C, 0x7E, 0x18, 0x7E, 0x18, 0x18}));
  EXPECT_EQ(glyph(0xAF), (std::vector<std::uint8_t>{0x00, 0xCC, 0x66, 0x33, 0x66, 0xCC, 0x00, 0x00}));
}

TEST(GlyphListing, HasTheHeadingsAndOneLinePerCodeByDensity) {
  const GlyphTable& table = MeasuredGlyphs();
  const std::string listing = GlyphListing(table);
  const std::string head = "Scanning charset\r\nDone scanning.\r\n";
  ASSERT_EQ(listing.size(), head.size() + 256 * 48);
  EXPECT_EQ(listing.substr(0, head.size()), head);
  std::array<bool, 256> seen{};
  int previous = -1;
  for (int i = 0; i < 256; ++i) {
    const std::string line = listing.substr(head.size() + 48 * static_cast<std::size_t>(i), 48);
    ASSERT_EQ(line.substr(46), "\r\n");
    const int density = std::stoi(line.substr(1, 5));
    EXPECT_GE(density, previous);
    previous = density;
    const auto code = DensityOrder(table)[static_cast<std::size_t>(i)];
    seen[code] = true;
    EXPECT_EQ(line, LineOf(table, code));
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

// A display on which standard output shows, recording what it was given.
class ConsoleHost final : public Host {
 public:
  void InitScreen(const ScreenFrame& memory) override { shown.push_back(memory); }
  void HideCursor() override {}
  void Present(const ScreenFrame& memory) override { shown.push_back(memory); }
  std::uint32_t Ticks() override { return 0; }
  bool KeyPending() override { return false; }
  void Sleep(std::optional<std::uint32_t>, bool) override {}
  bool OutputIsScreen() const override { return true; }
  std::vector<ScreenFrame> shown;
};

std::string RowText(const ScreenFrame& frame, int row) {
  std::string text;
  for (int column = 0; column < ScreenColumns; ++column)
    text += static_cast<char>(CellAt(frame, row, column).character);
  return text;
}

TEST(ScanCharset, OnTheScreenTheListingScrollsLikeAConsole) {
  ConsoleHost host;
  ScopedHost installed(host);
  InitTextScreen();
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  std::FILE* sink = std::tmpfile();
  ::dup2(::fileno(sink), STDOUT_FILENO);
  ScanCharset();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  struct stat written {};
  ::fstat(::fileno(sink), &written);
  EXPECT_EQ(written.st_size, 0) << "the listing went to standard output as well";
  std::fclose(sink);

  const std::string listing = GlyphListing(MeasuredGlyphs());
  ASSERT_GE(host.shown.size(), 2u);
  EXPECT_EQ(RowText(host.shown[1], 0), std::string("Scanning charset") + std::string(64, ' '));
  // 258 lines from row 0: the last 49 stand in rows 0..48, row 49 is blank.
  for (int row = 0; row < 49; ++row) {
    const std::string line = listing.substr(34 + 48 * static_cast<std::size_t>(209 - 2 + row), 46);
    EXPECT_EQ(RowText(TextMemory, row), line + std::string(34, ' ')) << "row " << row;
  }
  EXPECT_EQ(RowText(TextMemory, 49), std::string(80, ' '));
  for (std::size_t at = 1; at < FrameBytes; at += 2) ASSERT_EQ(TextMemory[at], BlankAttribute);
}

TEST(ConsoleWrite, WrapsAtTheRightEdgeAndScrollsAtTheBottom) {
  ScreenFrame screen = BlankFrame();
  ConsoleCursor cursor{49, 78};
  PutCell(screen, 0, 0, {'x', 0x1E});
  PutCell(screen, 1, 0, {'y', 0x1E});
  ConsoleWrite(screen, cursor, "abc");
  EXPECT_EQ(CellAt(screen, 0, 0).character, 'y');  // scrolled up once
  EXPECT_EQ(CellAt(screen, 0, 0).attribute, 0x1E);
  EXPECT_EQ(CellAt(screen, 48, 78).character, 'a');
  EXPECT_EQ(CellAt(screen, 48, 79).character, 'b');
  EXPECT_EQ(CellAt(screen, 49, 0).character, 'c');
  EXPECT_EQ(CellAt(screen, 49, 1).attribute, BlankAttribute);
  ConsoleWrite(screen, cursor, "\rd\r\n");
  EXPECT_EQ(CellAt(screen, 48, 0).character, 'd');  // CR went back over 'c', LF scrolled
  EXPECT_EQ(cursor.row, 49);
  EXPECT_EQ(cursor.column, 0);
}

}  // namespace
