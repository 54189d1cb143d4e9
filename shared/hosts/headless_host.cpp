// No terminal: the screen lives in memory only, and standard input stands in
// for the keyboard: a key waits once it has data or is at its end.
#include <cerrno>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "host.h"
#include "interrupt_end.h"
#include "sleep_until.h"

namespace {

class HeadlessHost final : public Host {
 public:
  HeadlessHost() { InstallInterruptEnd(); }

  void InitScreen(const ScreenFrame&) override {}
  void HideCursor() override {}
  void Present(const ScreenFrame&) override {}
  std::uint32_t Ticks() override { return TickAtNanoseconds(MonotonicNanoseconds()); }

  bool KeyPending() override {
    if (input_done_) return true;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    // Data, a hang-up or a closed descriptor all count: there is nothing to wait for.
    if (ready > 0) input_done_ = (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    return input_done_;
  }

  void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) override {
    if (wakeOnKey && KeyPending()) return;
    const int timeout = MillisecondsUntilTick(untilTick);
    if (wakeOnKey) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else if (timeout > 0) {
      SleepMilliseconds(timeout);
    }
  }

 private:
  bool input_done_ = false;
};

}  // namespace

std::unique_ptr<Host> MakeHeadlessHost() { return std::make_unique<HeadlessHost>(); }
