// SPDX-License-Identifier: GPL-2.0-or-later
// The built programs, run headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "run_process.h"
#include "virtual_host.h"

namespace {
const std::string Player = PLAYER_BINARY;
const std::string Show = SLIDESHOW_BINARY;
const std::string Converter = CONVERTER_BINARY;
const std::regex Report(R"(Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)");
}  // namespace

TEST(HeadlessPrograms, EndOfInputIsAKeyAndEndsWithStatusZero) {
  ScopedTempDir dir;
  WriteBytes("film.asc", FilmBytes({FilledFrame('a', 1), FilledFrame('b', 2)}));
  WriteBytes("still.asc", FilmBytes({FilledFrame('c', 3)}));
  for (const auto& [program, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {Player, {"film.asc"}}, {Player, {"still.asc", "ignored"}}, {Show, {}}}) {
    SCOPED_TRACE(program);
    const ProcessResult r = RunProcess(program, args, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
  }
}

TEST(HeadlessPrograms, FailuresEndWithTheReportAndTheCode) {
  ScopedTempDir dir;
  std::filesystem::create_directory("dir.asc");
  WriteBytes("short.asc", std::vector<std::uint8_t>(5000, 0x41));
  struct Case {
    std::string program;
    std::vector<std::string> args;
    const char* where;
    int code;
  };
  const std::vector<Case> cases{
      {Player, {}, ".", 2},  // no dogfilm2.asc
      {Player, {"missing.asc"}, ".", 2},
      {Player, {"dir.asc"}, ".", 5},
      {Show, {}, ".", 100},  // short.asc: a partial first frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + (c.args.empty() ? "" : c.args[0]));
    const ProcessResult r = RunProcess(c.program, c.args, dir.path());
    EXPECT_EQ(r.status, c.code);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.output, m, Report)) << r.output;
    EXPECT_EQ(std::stoi(m[1]), c.code);
  }
}

// The programs that take no arguments answer --help and --version; the
// player's one argument stays the file to play, whatever its name.
TEST(HeadlessPrograms, UsageAndVersionAsTheFirstArgument) {
  ScopedTempDir dir;
  WriteBytes("film.asc", FilmBytes({FilledFrame('a', 1)}));
  for (const std::string& program : {Converter, Show}) {
    SCOPED_TRACE(program);
    const ProcessResult help = RunProcess(program, {"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("usage: ", 0), 0u) << help.output;
    const ProcessResult version = RunProcess(program, {"--version"}, dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.output.find("(textpic) " TEXTPIC_VERSION "\n"), std::string::npos) << version.output;
  }
  // No converter picture was read and no frame written.
  EXPECT_FALSE(std::filesystem::exists("bmp1.asc"));
  const ProcessResult played = RunProcess(Player, {"--help"}, dir.path());
  EXPECT_EQ(played.status, 2);
  EXPECT_TRUE(std::regex_match(played.output, Report)) << played.output;
}

// A shape that names none ends a player when it sets up its screen, as a
// display that cannot be had does; a shape that names one changes nothing
// headless.
TEST(HeadlessPrograms, AScreenShapeThatNamesNoneEndsTheProgramAtItsScreen) {
  ScopedTempDir dir;
  WriteBytes("still.asc", FilmBytes({FilledFrame('c', 3)}));
  struct Case {
    std::string shape;
    std::string program, name;
    int status;
  };
  const std::vector<Case> cases{
      {"wide", Player, "player", 1},
      {"4:4", Show, "slideshow", 1},
      {"4:3", Player, "player", 0},
      {"16:10", Show, "slideshow", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " TEXTPIC_SHAPE=" + c.shape);
    const ProcessResult r = RunProcess(
        "/bin/sh", {"-c", "TEXTPIC_SHAPE=\"$1\" exec \"$2\" still.asc 2>&1", "sh", c.shape, c.program},
        dir.path());
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output,
              c.status == 0 ? "" : c.name + ": TEXTPIC_SHAPE=" + c.shape + " is none of 16:10, 4:3\n");
  }
}
