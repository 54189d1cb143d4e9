// SPDX-License-Identifier: GPL-2.0-or-later
// No terminal: the screen lives in memory only, and standard input stands in
// for the keyboard: a key waits once it has data or is at its end.
#include <cerrno>
#include <csignal>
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

  std::optional<Key> ReadKey() override {
    if (!keys_read_) {
      keys_read_ = true;
      TakeInterruptAsKey();
    }
    if (g_interrupted != 0) {
      g_interrupted = 0;
      return Key::Of(Key::Code::Interrupt);
    }
    while (!input_done_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
      char bytes[256];
      const ssize_t n = (p.revents & POLLIN) != 0 ? ::read(STDIN_FILENO, bytes, sizeof bytes) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        input_done_ = true;
        break;
      }
      parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    }
    // No terminal to wait on for the rest of a sequence: what has come is all.
    return parser_.Next(false);
  }

  bool KeysEnded() override { return keys_read_ && input_done_ && !parser_.Waiting() && g_interrupted == 0; }

  bool KeyPending() override {
    if (keys_read_) return parser_.Waiting() || g_interrupted != 0 || (!input_done_ && InputReady());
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
    if (wakeOnKey && !(keys_read_ && input_done_)) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else if (keys_read_ && wakeOnKey) {
      // Woken early by Ctrl-C, which is a key now.
      pollfd none{-1, 0, 0};
      ::poll(&none, 1, timeout);
    } else if (timeout > 0) {
      SleepMilliseconds(timeout);
    }
  }

 private:
  static bool InputReady() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  static void TakeInterruptAsKey() {
    struct sigaction action {};
    action.sa_handler = OnInterruptKey;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
  }
  static void OnInterruptKey(int) { g_interrupted = 1; }
  static inline volatile std::sig_atomic_t g_interrupted = 0;

  bool input_done_ = false;
  bool keys_read_ = false;
  KeyParser parser_;
};

}  // namespace

std::unique_ptr<Host> MakeHeadlessHost() { return std::make_unique<HeadlessHost>(); }
