#include "host.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

Host* g_override = nullptr;

Host& SystemHost() {
  static std::unique_ptr<Host> host = MakeSystemHost();
  return *host;
}

bool SameTerminal(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

}  // namespace

Host& CurrentHost() { return g_override != nullptr ? *g_override : SystemHost(); }

void SetHost(Host* host) { g_override = host; }

std::unique_ptr<Host> MakeSystemHost() {
  if (::isatty(STDOUT_FILENO)) {
    int input = STDIN_FILENO;
    if (!::isatty(STDIN_FILENO) || !SameTerminal(STDIN_FILENO, STDOUT_FILENO)) {
      // Keys come from the terminal that shows the screen.
      const char* name = ::ttyname(STDOUT_FILENO);
      input = name != nullptr ? ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
      if (input < 0) input = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (input >= 0) return MakeTerminalHost(STDOUT_FILENO, input, true);
  }
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) return MakeTerminalHost(tty, tty, false);
  return MakeHeadlessHost();
}

std::uint32_t TickAtNanoseconds(std::uint64_t ns) {
  const TickWide scaled = static_cast<TickWide>(ns) * TimerInputHz;
  return static_cast<std::uint32_t>(scaled / (static_cast<TickWide>(TimerDivisor) * 1000000000u));
}

std::uint64_t NanosecondsAtTick(std::uint64_t tick) {
  // The first nanosecond at which TickAtNanoseconds gives `tick`.
  const TickWide numerator =
      static_cast<TickWide>(tick) * TimerDivisor * 1000000000u;
  return static_cast<std::uint64_t>((numerator + TimerInputHz - 1) / TimerInputHz);
}

std::uint64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}
