// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal display in real terminal emulators: Debian's xterm and
// rxvt-unicode with DejaVu Sans Mono on one private X server, running the
// built programs; what their windows show is read back by screenshot and
// judged against what asctool png draws of the same frame.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "asctool_support.h"
#include "display_support.h"
#include "virtual_host.h"

// Colours in failure messages as their three values (found by argument
// lookup: Rgb is of the global namespace).
static void PrintTo(const Rgb& c, std::ostream* out) {
  *out << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

namespace {

using namespace std::chrono_literals;

const std::string Player = PLAYER_BINARY;

// Every skip of this program says this, so that ctest can tell a run with
// nothing to judge from a passing one.
constexpr const char* CannotJudge = "cannot be judged here: ";

struct Emulator {
  const char* name;
  const char* program;
  const char* package;
};
void PrintTo(const Emulator& emulator, std::ostream* out) { *out << emulator.name; }

const Emulator Xterm{"xterm", "/usr/bin/xterm", "xterm"};
const Emulator Urxvt{"urxvt", "/usr/bin/urxvt", "rxvt-unicode"};

// One X server for the whole program: started on first use, stopped at exit.
XServer* SharedServer(std::string& whyNot) {
  static std::string reason;
  static std::unique_ptr<XServer> server = XServer::Start(reason, 1920, 1200);
  whyNot = reason;
  return server.get();
}

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const Box&, const Box&) = default;
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << box.width << "x" << box.height << " at (" << box.x << "," << box.y << ")";
}

bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

std::string Show(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// With TEXTPIC_SHOTS naming a folder, a screenshot is kept there to be
// looked at, named after the test.
void Keep(const RgbPicture& shot, const std::string& what) {
  const char* folder = std::getenv("TEXTPIC_SHOTS");
  if (folder == nullptr || shot.width == 0) return;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + what + ".png";
  std::replace(name.begin(), name.end(), '/', '_');
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(shot.width);
  png.height = static_cast<png_uint_32>(shot.height);
  png.format = PNG_FORMAT_RGB;
  png_image_write_to_file(&png, (std::string(folder) + "/" + name).c_str(), 0, shot.pixels.data(), 0,
                          nullptr);
}

// The box of the columns and rows that are mostly near `colour`, the
// longest run of each: columns first, then rows counted within those columns, then columns again within
// those rows, so a notice's text or a cursor in that colour beside the
// picture counts for nothing.
Box AreaOf(const RgbPicture& shot, Rgb colour, int tolerance = 90) {
  const auto span = [](const std::vector<int>& counts, int& first, int& length) {
    const int most = counts.empty() ? 0 : *std::max_element(counts.begin(), counts.end());
    // The longest run of them.
    first = 0;
    length = 0;
    for (int i = 0, start = -1; most > 0 && i < int(counts.size()); ++i) {
      if (2 * counts[std::size_t(i)] < most) {
        start = -1;
        continue;
      }
      if (start < 0) start = i;
      if (i - start + 1 > length) first = start, length = i - start + 1;
    }
  };
  Box box{0, 0, shot.width, shot.height};
  for (int pass = 0; pass < 3; ++pass) {
    const bool across = pass != 1;
    std::vector<int> counts(std::size_t(across ? shot.width : shot.height));
    for (int y = box.y; y < box.y + box.height; ++y)
      for (int x = box.x; x < box.x + box.width; ++x)
        if (Near(shot.At(x, y), colour, tolerance)) ++counts[std::size_t(across ? x : y)];
    if (across)
      span(counts, box.x, box.width);
    else
      span(counts, box.y, box.height);
    if (box.empty()) return {};
  }
  return box;
}

// The commonest colour of a rectangle: a swatch's own colour even where a
// glyph's edge or a cursor crosses it.
Rgb Commonest(const RgbPicture& shot, int x0, int y0, int width, int height) {
  std::vector<std::uint32_t> values;
  for (int y = std::max(0, y0); y < std::min(shot.height, y0 + height); ++y)
    for (int x = std::max(0, x0); x < std::min(shot.width, x0 + width); ++x) {
      const Rgb c = shot.At(x, y);
      values.push_back(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b);
    }
  if (values.empty()) return {0, 0, 0};
  std::sort(values.begin(), values.end());
  std::uint32_t best = values[0];
  std::size_t bestRun = 0;
  for (std::size_t i = 0; i < values.size();) {
    std::size_t j = i;
    while (j < values.size() && values[j] == values[i]) ++j;
    if (j - i > bestRun) bestRun = j - i, best = values[i];
    i = j;
  }
  return {std::uint8_t(best >> 16), std::uint8_t(best >> 8), std::uint8_t(best)};
}

double Linear(int code) {
  const double v = code / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double Encoded(double linear) {
  const double v = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
  return 255.0 * std::clamp(v, 0.0, 1.0);
}

// The light of a picture summed from its top-left corner, per channel, so
// that the mean of any rectangle, edges at fractions of a pixel, is a few
// look-ups.
class LightSums {
 public:
  LightSums(const RgbPicture& picture, Box box)
      : box_(box), sums_(std::size_t((box.width + 1) * (box.height + 1))) {
    for (int y = 0; y < box.height; ++y)
      for (int x = 0; x < box.width; ++x) {
        const Rgb c = picture.At(box.x + x, box.y + y);
        const std::array<double, 3> light{Linear(c.r), Linear(c.g), Linear(c.b)};
        for (int k = 0; k < 3; ++k)
          At(x + 1, y + 1)[k] = light[k] + At(x, y + 1)[k] + At(x + 1, y)[k] - At(x, y)[k];
      }
  }

  // The mean light of [x0, x1) x [y0, y1), in the box's pixels.
  std::array<double, 3> Mean(double x0, double y0, double x1, double y1) const {
    const auto a = Sum(x1, y1), b = Sum(x0, y1), c = Sum(x1, y0), d = Sum(x0, y0);
    const double area = (x1 - x0) * (y1 - y0);
    return {(a[0] - b[0] - c[0] + d[0]) / area, (a[1] - b[1] - c[1] + d[1]) / area,
            (a[2] - b[2] - c[2] + d[2]) / area};
  }

 private:
  std::array<double, 3>& At(int x, int y) { return sums_[std::size_t(y * (box_.width + 1) + x)]; }
  const std::array<double, 3>& At(int x, int y) const { return sums_[std::size_t(y * (box_.width + 1) + x)]; }

  // The sum up to a point between pixels: the sums are exact at whole
  // pixels and change linearly within one.
  std::array<double, 3> Sum(double x, double y) const {
    x = std::clamp(x, 0.0, double(box_.width));
    y = std::clamp(y, 0.0, double(box_.height));
    const int x0 = std::min(int(x), box_.width - 1), y0 = std::min(int(y), box_.height - 1);
    const double fx = x - x0, fy = y - y0;
    std::array<double, 3> out{};
    for (int k = 0; k < 3; ++k)
      out[k] = (1 - fx) * (1 - fy) * At(x0, y0)[k] + fx * (1 - fy) * At(x0 + 1, y0)[k] +
               (1 - fx) * fy * At(x0, y0 + 1)[k] + fx * fy * At(x0 + 1, y0 + 1)[k];
    return out;
  }

  Box box_;
  std::vector<std::array<double, 3>> sums_;
};

// PSNR of the two pictures seen from a distance: the light of every 8x8
// square of the 640x400 screen (at every fourth pixel), one picture's
// squares scaled to the box it was found in.
double BlurredPsnr(const RgbPicture& shot, Box area, const RgbPicture& screen) {
  const LightSums shown(shot, area), wanted(screen, {0, 0, screen.width, screen.height});
  const double sx = double(area.width) / screen.width, sy = double(area.height) / screen.height;
  double error = 0;
  long values = 0;
  for (int y = 0; y + 8 <= screen.height; y += 4)
    for (int x = 0; x + 8 <= screen.width; x += 4) {
      const auto a = wanted.Mean(x, y, x + 8, y + 8);
      const auto b = shown.Mean(x * sx, y * sy, (x + 8) * sx, (y + 8) * sy);
      for (int k = 0; k < 3; ++k) {
        const double d = Encoded(a[k]) - Encoded(b[k]);
        error += d * d;
        ++values;
      }
    }
  const double mse = error / double(values);
  return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A terminal emulator's window running a shell script in the test's folder.
class Terminal {
 public:
  Terminal(XServer& x, const Emulator& emulator, int columns, int rows, const std::string& script,
           const std::vector<std::string>& extra = {})
      : x_(x), columns_(columns), rows_(rows) {
    // Should the test be killed, the script's programs end with it: a
    // watcher hangs up the script's process group once the test is gone,
    // the emulator then closes, and with it the X server.
    std::ofstream("script.sh") << "( while kill -0 " << ::getpid()
                               << " 2>/dev/null; do sleep 1; done; kill -HUP 0 ) &\n"
                               << script;
    std::vector<std::string> args{"-geometry", std::to_string(columns) + "x" + std::to_string(rows) + "+0+0",
                                  "-b",        "0",
                                  "-bg",       "black",
                                  "-fg",       "white"};
    if (std::string(emulator.name) == "xterm") {
      args.insert(args.end(), {"-fa", "DejaVu Sans Mono", "-fs", "10", "-xrm", "XTerm*cursorBlink: false"});
    } else {
      args.insert(args.end(), {"+sb", "-fn", "xft:DejaVu Sans Mono:size=10"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-e", "sh", "script.sh"});
    // The programs are told their display and colours by each test alone.
    child_ = std::make_unique<Child>(
        emulator.program, args, std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x.name()}},
        std::vector<std::string>{"TEXTPIC_DISPLAY", "TEXTPIC_SHAPE", "COLORTERM", "WAYLAND_DISPLAY"});
    window_ = x.WaitForWindow(child_->pid());
  }

  unsigned long window() const { return window_; }
  RgbPicture Shot() const { return x_.Screenshot(window_); }
  std::pair<int, int> Size() const { return x_.WindowSize(window_); }
  int CellWidth() const { return Size().first / columns_; }
  int CellHeight() const { return Size().second / rows_; }
  bool Key(const std::string& keys) { return x_.Key(window_, keys); }
  void Resize(int columns, int rows) {
    const int w = CellWidth(), h = CellHeight();
    columns_ = columns;
    rows_ = rows;
    x_.Resize(window_, columns * w, rows * h);
  }

 private:
  XServer& x_;
  int columns_, rows_;
  std::unique_ptr<Child> child_;
  unsigned long window_ = 0;
};

// The script's steps are told by marker files it makes.
bool Marked(const std::string& name, std::chrono::milliseconds timeout = 10s) {
  return Eventually([&] { return std::filesystem::exists(name); }, timeout);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a command, then records its exit status and holds the window open.
std::string Script(const std::string& command, const std::string& env = "") {
  return env + (env.empty() ? "" : " ") + command + "\necho $? > status\nexec sleep 60\n";
}

std::string PlayerCommand(const std::string& frame) { return "'" + Player + "' " + frame; }

const Rgb Magenta = VgaPalette[13];

// The area of the screen's picture once it stands: two shots in a row agree.
Box StandingArea(const Terminal& terminal, Rgb colour, int tolerance = 90) {
  Box area, before{0, 0, -1, -1};
  RgbPicture shot;
  Eventually([&] {
    shot = terminal.Shot();
    area = AreaOf(shot, colour, tolerance);
    const bool standing = !area.empty() && area == before;
    before = area;
    return standing;
  });
  Keep(shot, "standing");
  return area;
}

struct Fit {
  double shape;   // width over height
  double filled;  // of the limiting side
};

Fit FitOf(Box area, std::pair<int, int> window) {
  return {double(area.width) / area.height,
          std::max(double(area.width) / window.first, double(area.height) / window.second)};
}

class EmulatorTest : public ::testing::TestWithParam<Emulator> {
 protected:
  void SetUp() override {
    std::string whyNot;
    x_ = SharedServer(whyNot);
    if (x_ == nullptr) GTEST_SKIP() << CannotJudge << whyNot;
    if (::access(GetParam().program, X_OK) != 0)
      GTEST_SKIP() << CannotJudge << GetParam().name << " is not installed (Debian package "
                   << GetParam().package << ")";
  }

  std::unique_ptr<Terminal> Open(int columns, int rows, const std::string& script,
                                 const std::vector<std::string>& extra = {}) {
    auto terminal = std::make_unique<Terminal>(*x_, GetParam(), columns, rows, script, extra);
    EXPECT_NE(terminal->window(), 0u) << GetParam().name << " opened no window";
    if (terminal->window() == 0) return nullptr;
    return terminal;
  }

  ScopedTempDir dir_;
  XServer* x_ = nullptr;
};

std::string EmulatorName(const ::testing::TestParamInfo<Emulator>& info) { return info.param.name; }

// The cases that one emulator judges as well as two, and sixels, which of
// the two only xterm draws.
class XtermTest : public EmulatorTest {};

struct FitCase {
  int columns, rows;
  const char* shape;  // TEXTPIC_SHAPE, or empty
  double ratio;
};

// The whole screen, as large as fits and in its shape, at each size; the
// monitor's shape when asked for.
TEST_P(EmulatorTest, ThePictureHasTheScreensShapeAndFillsTheLimitingSide) {
  WriteBytes("solid.asc", FilmBytes({FilledFrame(' ', 0xD0)}));
  const FitCase cases[] = {
      {80, 24, "", 1.6}, {120, 40, "", 1.6}, {200, 60, "", 1.6}, {120, 40, "4:3", 4.0 / 3}};
  for (const FitCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows) + " " + c.shape);
    const std::string env =
        std::string("TEXTPIC_DISPLAY=terminal") + (*c.shape ? " TEXTPIC_SHAPE=" : "") + c.shape;
    auto terminal = Open(c.columns, c.rows, Script(PlayerCommand("solid.asc"), env));
    if (terminal == nullptr) continue;
    const Box area = StandingArea(*terminal, Magenta);
    ASSERT_FALSE(area.empty()) << "the picture never showed";
    const Fit fit = FitOf(area, terminal->Size());
    EXPECT_NEAR(fit.shape / c.ratio, 1.0, 0.06) << area;
    EXPECT_GE(fit.filled, 0.90) << area;
    // Centred, to within a cell.
    const auto [width, height] = terminal->Size();
    EXPECT_LE(std::abs(2 * area.x + area.width - width), 2 * terminal->CellWidth()) << area;
    EXPECT_LE(std::abs(2 * area.y + area.height - height), 2 * terminal->CellHeight()) << area;
    ASSERT_TRUE(terminal->Key("space"));
    ASSERT_TRUE(Marked("status")) << "the player did not end on a key";
    EXPECT_EQ(Slurp("status"), "0\n");
    std::filesystem::remove("status");
  }
}

// Waits for the picture after the solid frame: neither the solid frame nor
// the blank screen between the two (the pictures have little black), and
// unchanged for a while, since a slow program's drawing comes in parts.
bool SecondPictureStands(const Terminal& terminal, Box area, RgbPicture& shot) {
  RgbPicture before;
  auto since = std::chrono::steady_clock::now();
  return Eventually([&] {
    shot = terminal.Shot();
    if (shot.pixels != before.pixels) since = std::chrono::steady_clock::now();
    long magenta = 0, black = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x; x < area.x + area.width; ++x) {
        magenta += Near(shot.At(x, y), Magenta, 12);
        black += Near(shot.At(x, y), VgaPalette[0], 12);
      }
    const long half = long{area.width} * area.height / 2;
    const bool standing = magenta < half && black < half && shot.pixels == before.pixels &&
                          std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(500);
    before = shot;
    return standing;
  });
}

// A picture with detail: the sample picture converted; seen from a distance
// it comes near what asctool png draws of the frame.
TEST_P(EmulatorTest, ThePictureLooksLikeTheScreen) {
  ASSERT_EQ(RunProgram(MAKE_SAMPLE_BINARY, {"m16m"}).status, 0);
  const ToolRun convert = RunAsctool({"convert", "m16m", "picture.asc"});
  ASSERT_EQ(convert.status, 0) << convert.err;
  const ToolRun png = RunAsctool({"png", "picture.asc", "picture.png"});
  ASSERT_EQ(png.status, 0) << png.err;
  const RgbPicture screen = ReadPng("picture.png");
  ASSERT_EQ(screen.width, 640);
  WriteBytes("solid.asc", FilmBytes({FilledFrame(' ', 0xD0)}));
  struct Size {
    int columns, rows;
    double floor;
  };
  // Measured 26.0 (xterm) and 26.1 (rxvt-unicode) at 80x24, 31.8 and 37.2
  // at 160x50; the one-cell-per-cell display gives 8.6 and 14.8.
  for (const Size size : {Size{80, 24, 22.0}, Size{160, 50, 29.0}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    std::filesystem::remove("shown");
    // The solid frame first tells where the picture is.
    // The key that ends the first player is left pending: read takes it.
    auto terminal = Open(size.columns, size.rows,
                         Script("TEXTPIC_DISPLAY=terminal " + PlayerCommand("solid.asc") +
                                "\nread line\nTEXTPIC_DISPLAY=terminal " + PlayerCommand("picture.asc")));
    if (terminal == nullptr) continue;
    const Box area = StandingArea(*terminal, Magenta);
    ASSERT_FALSE(area.empty()) << "the picture never showed";
    ASSERT_TRUE(terminal->Key("Return"));
    RgbPicture shot;
    ASSERT_TRUE(SecondPictureStands(*terminal, area, shot)) << "the second picture never stood";
    Keep(shot, "picture" + std::to_string(size.columns));
    const double psnr = BlurredPsnr(shot, area, screen);
    std::printf("%s %dx%d: blurred PSNR %.2f dB in %dx%d pixels\n", GetParam().name, size.columns, size.rows,
                psnr, area.width, area.height);
    EXPECT_GE(psnr, size.floor);
    ASSERT_TRUE(terminal->Key("space"));
    ASSERT_TRUE(Marked("status"));
    std::filesystem::remove("status");
  }
}

// A bar of each colour, five columns wide, as background of spaces.
ScreenFrame ColourBars() {
  ScreenFrame frame{};
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column)
      PutCell(frame, row, column, {' ', std::uint8_t((column / 5) << 4)});
  return frame;
}

// Each bar's colour once they stand, the commonest in the middle of its
// part: the bars are placed by the middles of the white one (15) and the
// light grey one (7), since the ends of a bar fall between the terminal's
// cells. Empty when either of them is not found in its VGA colour.
std::optional<std::array<Rgb, 16>> ShownBars(const Terminal& terminal) {
  // The grey one first: the terminal's own white may be up before them.
  const Box grey = StandingArea(terminal, VgaPalette[7], 12);
  const RgbPicture shot = terminal.Shot();
  const Box white = AreaOf(shot, VgaPalette[15], 12);
  if (white.empty() || grey.empty()) return std::nullopt;
  const double bar = ((white.x + white.width / 2.0) - (grey.x + grey.width / 2.0)) / 8;
  const double left = grey.x + grey.width / 2.0 - 7.5 * bar;
  std::array<Rgb, 16> colours{};
  for (int i = 0; i < 16; ++i)
    colours[std::size_t(i)] = Commonest(shot, int(left + (i + 0.25) * bar), white.y + white.height / 4,
                                        int(bar / 2), white.height / 2);
  return colours;
}

// The 16 VGA colours, by the terminal's own palette set to them or by
// 24-bit colour where COLORTERM says so.
TEST_P(EmulatorTest, ShowsTheSixteenVgaColours) {
  WriteBytes("bars.asc", FilmBytes({ColourBars()}));
  std::vector<std::string> colourterms{""};
  // rxvt-unicode names itself in COLORTERM and is never told 24-bit colour.
  if (std::string(GetParam().name) == "xterm") colourterms.push_back("truecolor");
  for (const std::string& colourterm : colourterms) {
    SCOPED_TRACE("COLORTERM=" + colourterm);
    auto terminal =
        Open(120, 40,
             Script(PlayerCommand("bars.asc"),
                    "TEXTPIC_DISPLAY=terminal" + (colourterm.empty() ? "" : " COLORTERM=" + colourterm)));
    if (terminal == nullptr) continue;
    // The bars stand between the black one and the white one.
    const auto bars = ShownBars(*terminal);
    ASSERT_TRUE(bars) << "no white and light grey bars in VGA's colours";
    const std::array<Rgb, 16>& shown = *bars;
    for (int i = 0; i < 16; ++i)
      EXPECT_TRUE(Near(shown[std::size_t(i)], VgaPalette[std::size_t(i)], 12))
          << "colour " << i << " shows as " << Show(shown[std::size_t(i)]) << ", not "
          << Show(VgaPalette[std::size_t(i)]);
    ASSERT_TRUE(terminal->Key("space"));
    ASSERT_TRUE(Marked("status"));
    std::filesystem::remove("status");
  }
}

// The terminal's 16 colours, as swatches of four cells on the top row.
const char* const PaletteSwatches =
    "printf '\\033[H\\033[2J'; for c in 40 41 42 43 44 45 46 47 100 101 102 103 104 105 106 107; do "
    "printf '\\033[%sm    ' $c; done; printf '\\033[0m\\n'\n";

// The swatches' colours once they are drawn (all 16 differ: not the blank
// window before the terminal draws) and stand; empty on timeout.
std::optional<std::array<Rgb, 16>> Swatches(const Terminal& terminal, const std::string& what) {
  std::array<Rgb, 16> colours{}, before{};
  RgbPicture shot;
  const bool drawn = Eventually([&] {
    shot = terminal.Shot();
    const int w = terminal.CellWidth(), h = terminal.CellHeight();
    for (int i = 0; i < 16; ++i)
      colours[std::size_t(i)] = Commonest(shot, (4 * i + 1) * w, h / 4, 2 * w, h / 2);
    std::array<Rgb, 16> sorted = colours;
    const auto key = [](Rgb c) { return c.r << 16 | c.g << 8 | c.b; };
    std::sort(sorted.begin(), sorted.end(), [&](Rgb a, Rgb b) { return key(a) < key(b); });
    const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
    const bool standing = distinct && colours == before;
    before = colours;
    return standing;
  });
  Keep(shot, what);
  if (!drawn) return std::nullopt;
  return colours;
}

// Whatever the display did to the terminal's palette is undone at the end,
// by a key or by Ctrl-C.
TEST_P(EmulatorTest, ThePaletteIsAsBeforeOnceTheProgramEnds) {
  WriteBytes("bars.asc", FilmBytes({ColourBars()}));
  struct Ending {
    const char* key;
    const char* status;
  };
  for (const Ending& ending : {Ending{"space", "0\n"}, Ending{"ctrl+c", "255\n"}}) {
    SCOPED_TRACE(ending.key);
    for (const char* marker : {"before", "go", "after", "status"}) std::filesystem::remove(marker);
    // The script itself outlives a Ctrl-C that reaches it as a signal.
    auto terminal = Open(80, 24,
                         std::string("trap true INT\n") + PaletteSwatches +
                             "touch before\nwhile [ ! -e go ]; do sleep 0.02; done\n" +
                             "TEXTPIC_DISPLAY=terminal " + PlayerCommand("bars.asc") +
                             "\necho $? > status\n" + PaletteSwatches + "touch after\nexec sleep 60\n");
    ASSERT_NE(terminal, nullptr);
    ASSERT_TRUE(Marked("before"));
    const auto swatches = Swatches(*terminal, "before");
    ASSERT_TRUE(swatches) << "the swatches never showed";
    const std::array<Rgb, 16> before = *swatches;
    int unlikeVga = 0;
    for (int i = 0; i < 16; ++i) unlikeVga += !Near(before[std::size_t(i)], VgaPalette[std::size_t(i)], 12);
    ASSERT_GT(unlikeVga, 0) << "the terminal's own palette is VGA's already: a change would not show";
    std::ofstream("go").close();
    // While it plays the terminal's colours are VGA's, so there is something
    // to undo.
    const auto during = ShownBars(*terminal);
    ASSERT_TRUE(during) << "no white and light grey bars in VGA's colours";
    for (int i = 0; i < 16; ++i)
      EXPECT_TRUE(Near((*during)[std::size_t(i)], VgaPalette[std::size_t(i)], 12))
          << "colour " << i << " shows as " << Show((*during)[std::size_t(i)]) << " while playing";
    ASSERT_TRUE(terminal->Key(ending.key));
    ASSERT_TRUE(Marked("after"));
    EXPECT_EQ(Slurp("status"), ending.status);
    const auto shown = Swatches(*terminal, std::string("after-") + ending.key);
    ASSERT_TRUE(shown) << "the swatches never showed after the end";
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ((*shown)[std::size_t(i)], before[std::size_t(i)])
          << "colour " << i << " was " << Show(before[std::size_t(i)]) << ", is "
          << Show((*shown)[std::size_t(i)]);
  }
}

INSTANTIATE_TEST_SUITE_P(Emulators, EmulatorTest, ::testing::Values(Xterm, Urxvt), EmulatorName);

// A window resized gets the picture refitted to it, centred, at once.
TEST_P(XtermTest, AResizeRefitsThePicture) {
  WriteBytes("solid.asc", FilmBytes({FilledFrame(' ', 0xD0)}));
  auto terminal = Open(80, 24, Script(PlayerCommand("solid.asc"), "TEXTPIC_DISPLAY=terminal"));
  ASSERT_NE(terminal, nullptr);
  ASSERT_FALSE(StandingArea(*terminal, Magenta).empty()) << "the picture never showed";
  // Larger, wider (the height now limits it), smaller.
  const std::pair<int, int> sizes[] = {{120, 40}, {200, 30}, {90, 30}};
  for (const auto& [columns, rows] : sizes) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    terminal->Resize(columns, rows);
    Box area;
    Fit fit{};
    const bool refitted = Eventually(
        [&] {
          const auto [width, height] = terminal->Size();
          area = AreaOf(terminal->Shot(), Magenta);
          fit = FitOf(area, {width, height});
          return !area.empty() && std::abs(fit.shape / 1.6 - 1) <= 0.06 && fit.filled >= 0.9 &&
                 std::abs(2 * area.x + area.width - width) <= 2 * terminal->CellWidth() &&
                 std::abs(2 * area.y + area.height - height) <= 2 * terminal->CellHeight();
        },
        2s);
    EXPECT_TRUE(refitted) << "after 2 s: " << area << " in a window of " << terminal->Size().first << "x"
                          << terminal->Size().second;
  }
  ASSERT_TRUE(terminal->Key("space"));
  ASSERT_TRUE(Marked("status"));
}

// asctool play's status line, key i, on the terminal's last row, in its
// colours: black text on light grey.
TEST_P(XtermTest, TheStatusLineShowsOnTheLastRow) {
  WriteBytes("blue.asc", FilmBytes({FilledFrame(' ', 0x10)}));
  auto terminal = Open(80, 24, Script("'" + AsctoolBinary + "' play blue.asc", "TEXTPIC_DISPLAY=terminal"));
  ASSERT_NE(terminal, nullptr);
  ASSERT_FALSE(StandingArea(*terminal, VgaPalette[1]).empty()) << "the picture never showed";
  const auto lastRow = [&] {
    const RgbPicture shot = terminal->Shot();
    Keep(shot, "status");
    const int h = terminal->CellHeight(), top = shot.height - h;
    int grey = 0, black = 0;
    for (int y = top; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x) {
        grey += Near(shot.At(x, y), VgaPalette[7], 12);
        black += Near(shot.At(x, y), VgaPalette[0], 12);
      }
    return std::pair{double(grey) / (shot.width * h), double(black) / (shot.width * h)};
  };
  EXPECT_LT(lastRow().first, 0.05) << "grey on the last row before the key";
  ASSERT_TRUE(terminal->Key("i"));
  std::pair<double, double> shares;
  EXPECT_TRUE(Eventually(
      [&] {
        shares = lastRow();
        // Most of the row grey, with text in black.
        return shares.first > 0.5 && shares.second > 0.01;
      },
      2s))
      << "grey " << shares.first << ", black " << shares.second << " of the last row";
  ASSERT_TRUE(terminal->Key("q"));
  ASSERT_TRUE(Marked("status"));
  EXPECT_EQ(Slurp("status"), "0\n");
}

// With no display asked for, a terminal that draws sixels gets the screen
// pixel for pixel (its 640x400 fits once), any other the block picture,
// as large as fits; the session's X server does not take it to a window.
TEST_P(XtermTest, TheDefaultIsPixelsWhereTheTerminalDrawsThemElseTheBlockPicture) {
  WriteBytes("solid.asc", FilmBytes({FilledFrame(' ', 0xD0)}));
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    bool pixels;
  };
  const Case cases[] = {{"sixels", {"-ti", "vt340"}, true}, {"no pictures", {}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = Open(120, 40, Script(PlayerCommand("solid.asc")), c.extra);
    if (terminal == nullptr) continue;
    const Box area = StandingArea(*terminal, Magenta);
    ASSERT_FALSE(area.empty()) << "the picture never showed in the terminal";
    if (c.pixels) {
      EXPECT_EQ(area.width, 640) << area;
      EXPECT_EQ(area.height, 400) << area;
    } else {
      const Fit fit = FitOf(area, terminal->Size());
      EXPECT_NEAR(fit.shape / 1.6, 1.0, 0.06) << area;
      EXPECT_GE(fit.filled, 0.9) << area;
    }
    ASSERT_TRUE(terminal->Key("space"));
    ASSERT_TRUE(Marked("status"));
    EXPECT_EQ(Slurp("status"), "0\n");
    std::filesystem::remove("status");
  }
}

// A sixel terminal narrower than the screen's 640 pixels gets the whole
// screen, its four corners in their places.
TEST_P(XtermTest, SixelsInANarrowWindowShowTheWholeScreen) {
  ScreenFrame frame = FilledFrame(' ', 0x10);
  PutCell(frame, 0, 0, {' ', 0x40});
  PutCell(frame, 0, 79, {' ', 0x20});
  PutCell(frame, 49, 0, {' ', 0xE0});
  PutCell(frame, 49, 79, {' ', 0xF0});
  WriteBytes("corners.asc", FilmBytes({frame}));
  auto terminal =
      Open(75, 24, Script(PlayerCommand("corners.asc"), "TEXTPIC_DISPLAY=pixels"), {"-ti", "vt340"});
  ASSERT_NE(terminal, nullptr);
  ASSERT_LE(terminal->Size().first, 600);
  const Box area = StandingArea(*terminal, VgaPalette[1]);
  ASSERT_FALSE(area.empty()) << "the picture never showed";
  const RgbPicture shot = terminal->Shot();
  struct Corner {
    const char* name;
    int x, y;
    Rgb colour;
  };
  // A cell of the screen is at least a pixel however small the picture.
  const Corner corners[] = {
      {"top left", area.x, area.y, VgaPalette[4]},
      {"top right", area.x + area.width - 1, area.y, VgaPalette[2]},
      {"bottom left", area.x, area.y + area.height - 1, VgaPalette[14]},
      {"bottom right", area.x + area.width - 1, area.y + area.height - 1, VgaPalette[15]}};
  for (const Corner& corner : corners)
    EXPECT_TRUE(Near(shot.At(corner.x, corner.y), corner.colour, 12))
        << corner.name << " of " << area << " is " << Show(shot.At(corner.x, corner.y)) << ", not "
        << Show(corner.colour);
  EXPECT_NEAR(double(area.width) / area.height, 1.6, 0.1) << area;
  ASSERT_TRUE(terminal->Key("space"));
  ASSERT_TRUE(Marked("status"));
}

// The block look one cell a character, as `TEXTPIC_DISPLAY=text` shows it
// in the terminal's own font: seen from a distance a photograph's frame
// comes near the photograph itself, nearer than the fine look's, whose
// glyphs become another font's.
TEST_P(XtermTest, TheBlockLookInTheTerminalsFontLooksLikeThePicture) {
  const std::string photo = "/usr/lib/python3/dist-packages/skimage/data/chelsea.png";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "the photographs of python3-skimage are missing";
  ASSERT_TRUE(Ffmpeg({"-i", photo, "-vf", "scale=640:400,setsar=1", "-pix_fmt", "rgb24", "picture.png"}));
  const RgbPicture picture = ReadPng("picture.png");
  ASSERT_EQ(picture.width, 640);
  WriteBytes("solid.asc", FilmBytes({FilledFrame(' ', 0xD0)}));
  std::map<std::string, double> blurred;
  for (const std::string look : {"blocks", "fine"}) {
    SCOPED_TRACE(look);
    const ToolRun convert = RunAsctool({"convert", "--look", look, "picture.png", look + ".asc"});
    ASSERT_EQ(convert.status, 0) << convert.err;
    std::filesystem::remove("status");
    const std::string text = "COLORTERM=truecolor TEXTPIC_DISPLAY=text ";
    auto terminal = Open(
        80, 50,
        Script(text + PlayerCommand("solid.asc") + "\nread line\n" + text + PlayerCommand(look + ".asc")));
    if (terminal == nullptr) return;
    const Box area = StandingArea(*terminal, Magenta);
    ASSERT_FALSE(area.empty()) << "the picture never showed";
    ASSERT_TRUE(terminal->Key("Return"));
    RgbPicture shot;
    ASSERT_TRUE(SecondPictureStands(*terminal, area, shot)) << "the second picture never stood";
    Keep(shot, look + "-text");
    blurred[look] = BlurredPsnr(shot, area, picture);
    std::printf("xterm 80x50, %s look as text: blurred PSNR %.2f dB in %dx%d pixels\n", look.c_str(),
                blurred[look], area.width, area.height);
    ASSERT_TRUE(terminal->Key("space"));
    ASSERT_TRUE(Marked("status"));
  }
  // Measured 27.0 and 19.4.
  EXPECT_GE(blurred["blocks"], 24.0);
  EXPECT_GT(blurred["blocks"], blurred["fine"] + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Emulators, XtermTest, ::testing::Values(Xterm), EmulatorName);

}  // namespace
