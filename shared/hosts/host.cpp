// SPDX-License-Identifier: GPL-2.0-or-later
#include "host.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "screen_shape.h"
#include "shown_text.h"
#include "write_all.h"

namespace {

Host* g_override = nullptr;

Host& SystemHost() {
  static std::unique_ptr<Host> host = MakeSystemHost();
  return *host;
}

bool SameTerminal(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

// Resolved only where the window display is linked in.
[[gnu::weak]] std::unique_ptr<Host> MakeWindowHost(std::string& whyNot);

Host& CurrentHost() { return g_override != nullptr ? *g_override : SystemHost(); }

void SetHost(Host* host) { g_override = host; }

namespace {

// The terminal that shows the screen: standard output when it is one (keys
// from the same terminal), else the controlling terminal; null without one.
std::unique_ptr<Host> TerminalOrNull(TerminalDrawing drawing) {
  if (::isatty(STDOUT_FILENO)) {
    int input = STDIN_FILENO;
    if (!::isatty(STDIN_FILENO) || !SameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
      // Keys come from the terminal that shows the screen.
      const char* name = ::ttyname(STDOUT_FILENO);
      input = name != nullptr ? ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
      if (input < 0) input = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (input >= 0) return MakeTerminalHost(STDOUT_FILENO, input, true, drawing);
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) return MakeTerminalHost(tty, tty, false, drawing);
  return nullptr;
}

std::unique_ptr<Host> WindowOrNull(std::string& whyNot) {
  if (MakeWindowHost == nullptr) {
    whyNot = "this program has no window display";
    return nullptr;
  }
  return MakeWindowHost(whyNot);
}

// Stands in for a display that was asked for and cannot be had: headless
// until the screen is set up, so that an earlier run-time error still
// reports as usual, then the program ends.
class UnusableDisplay final : public Host {
 public:
  explicit UnusableDisplay(std::string message)
      : message_(std::move(message)), headless_(MakeHeadlessHost()) {}
  void InitScreen(const ScreenFrame&) override {
    const std::string line = ShownText(std::string(program_invocation_short_name) + ": " + message_) + "\n";
    WriteAll(STDERR_FILENO, line.data(), line.size());
    std::_Exit(1);
  }
  void HideCursor() override {}
  void Present(const ScreenFrame&) override {}
  std::uint32_t Ticks() override { return headless_->Ticks(); }
  bool KeyPending() override { return headless_->KeyPending(); }
  void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) override {
    headless_->Sleep(untilTick, wakeOnKey);
  }

 private:
  std::string message_;
  std::unique_ptr<Host> headless_;
};

bool GraphicalSession() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<Host> MakeSystemHost() {
  if (!ScreenShapeSetting())
    return std::make_unique<UnusableDisplay>("TEXTPIC_SHAPE=" + std::string(std::getenv("TEXTPIC_SHAPE")) +
                                             " is none of 16:10, 4:3");
  const char* chosen = std::getenv("TEXTPIC_DISPLAY");
  const std::string choice = chosen != nullptr ? chosen : "";
  std::string whyNot;
  if (choice.empty()) {
    if (::isatty(STDOUT_FILENO))
      if (auto host = TerminalOrNull(TerminalDrawing::Automatic)) return host;
    if (GraphicalSession())
      if (auto host = WindowOrNull(whyNot)) return host;
    if (auto host = TerminalOrNull(TerminalDrawing::Automatic)) return host;
    return MakeHeadlessHost();
  }
  if (choice == "none") return MakeHeadlessHost();
  if (choice == "terminal" || choice == "text" || choice == "pixels") {
    const TerminalDrawing drawing = choice == "pixels" ? TerminalDrawing::Pixels
                                    : choice == "text" ? TerminalDrawing::Characters
                                                       : TerminalDrawing::Blocks;
    if (auto host = TerminalOrNull(drawing)) return host;
    whyNot = "there is no terminal";
  } else if (choice == "window") {
    if (auto host = WindowOrNull(whyNot)) return host;
  } else {
    return std::make_unique<UnusableDisplay>("TEXTPIC_DISPLAY=" + choice +
                                             " is none of window, terminal, text, pixels, none");
  }
  return std::make_unique<UnusableDisplay>("TEXTPIC_DISPLAY=" + choice + ": " + whyNot);
}

std::uint32_t TickAtNanoseconds(std::uint64_t ns) {
  const TickWide scaled = static_cast<TickWide>(ns) * TimerInputHz;
  return static_cast<std::uint32_t>(scaled / (static_cast<TickWide>(TimerDivisor) * 1000000000u));
}

std::uint64_t NanosecondsAtTick(std::uint64_t tick) {
  // The first nanosecond at which TickAtNanoseconds gives `tick`.
  const TickWide numerator = static_cast<TickWide>(tick) * TimerDivisor * 1000000000u;
  return static_cast<std::uint64_t>((numerator + TimerInputHz - 1) / TimerInputHz);
}

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}
