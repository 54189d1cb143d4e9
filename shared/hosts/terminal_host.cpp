// SPDX-License-Identifier: GPL-2.0-or-later
// The screen on a colour terminal: the keyboard is the terminal's input, the
// timer the monotonic clock. The terminal is put back as it was however the
// program ends, the picture staying on it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "block_canvas.h"
#include "host.h"
#include "interrupt_end.h"
#include "pixel_canvas.h"
#include "screen_shape.h"
#include "sleep_until.h"
#include "terminal_render.h"
#include "write_all.h"

namespace {

// How long a terminal has to answer whether it draws pictures.
constexpr std::uint64_t ProbeWaitNanoseconds = 1'000'000'000;

constexpr std::array<int, 7> HandledSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};

// What the signal handlers need, set up before they are installed. Only one
// terminal display is active at a time.
struct SignalShared {
  int output = -1;
  int tty = -1;
  bool haveModes = false;
  termios original{};
  char restore[320]{};
  std::size_t restoreLength = 0;
  int wake = -1;  // write end of the self-pipe
  volatile std::sig_atomic_t active = 0;
  volatile std::sig_atomic_t resized = 0;
  volatile std::sig_atomic_t resumed = 0;
  // Once the program reads keys, Ctrl-C is one of them.
  volatile std::sig_atomic_t interruptIsKey = 0;
  volatile std::sig_atomic_t interrupted = 0;
  pthread_t drawer{};  // the thread that draws: every signal is handled there
};
SignalShared g_shared;

// A signal that came to another thread (one the program does not own, such
// as a library's) is sent on to the drawing thread, so that the terminal is
// put back by the one thread that writes to it and no drawing follows.
bool SentToTheDrawer(int sig) {
  if (g_shared.active == 0 || pthread_equal(pthread_self(), g_shared.drawer) != 0) return false;
  const int saved = errno;
  pthread_kill(g_shared.drawer, sig);
  errno = saved;
  return true;
}

void WriteRaw(int fd, const char* data, std::size_t size) { WriteAll(fd, data, size); }

void WakeMainFlow() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_shared.wake, &byte, 1);
}

// Async-signal-safe: write() and tcsetattr() on data prepared beforehand.
void RestoreFromSignal() {
  if (g_shared.active == 0) return;
  // CAN ends any escape sequence the interrupted write left half sent.
  static constexpr char Cancel[] = "\x18\x1b[?2026l";
  WriteRaw(g_shared.output, Cancel, sizeof Cancel - 1);
  WriteRaw(g_shared.output, g_shared.restore, g_shared.restoreLength);
  // Continued in the background (a shell's `kill %1`), setting the modes
  // would stop the program again for good: SIGTTOU is held off meanwhile.
  sigset_t ttou, previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &previous);
  if (g_shared.haveModes) ::tcsetattr(g_shared.tty, TCSANOW, &g_shared.original);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void SetDisposition(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(sig, &action, nullptr);
}

void RaiseWithDefault(int sig) {
  SetDisposition(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void OnInterrupt(int sig) {
  if (SentToTheDrawer(sig)) return;
  if (g_shared.interruptIsKey != 0) {
    const int saved = errno;
    g_shared.interrupted = 1;
    WakeMainFlow();
    errno = saved;
    return;
  }
  RestoreFromSignal();
  ::_exit(InterruptExitStatus);
}

void OnTerminate(int sig) {
  if (SentToTheDrawer(sig)) return;
  RestoreFromSignal();
  RaiseWithDefault(sig);
}

void OnStop(int sig) {
  if (SentToTheDrawer(sig)) return;
  const int saved = errno;
  RestoreFromSignal();
  RaiseWithDefault(sig);  // stops here until continued
  SetDisposition(sig, OnStop);
  g_shared.resumed = 1;
  WakeMainFlow();
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  g_shared.resumed = 1;
  WakeMainFlow();
  errno = saved;
}

void OnResize(int) {
  const int saved = errno;
  g_shared.resized = 1;
  WakeMainFlow();
  errno = saved;
}

// Holds the handled signals off while the shared data changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : HandledSignals) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// How long the rest of an escape sequence may take to come after its Esc:
// a lone Esc is the key itself.
constexpr int EscapeWaitMs = 40;

void AppendCursorTo(std::string& out, int row) { out += "\x1b[" + std::to_string(row) + ";1H"; }

class TerminalHost final : public Host {
 public:
  TerminalHost(int outputFd, int inputFd, bool outputIsStdout, TerminalDrawing drawing)
      : drawing_(drawing),
        output_(outputFd),
        input_(inputFd),
        output_is_stdout_(outputIsStdout),
        canvas_(ColorModeFromEnvironment()) {
    if (drawing == TerminalDrawing::Blocks || drawing == TerminalDrawing::Automatic) {
      traits_ = TerminalTraitsFromEnvironment();
      blocks_.emplace(BlockStyle{traits_.colors, traits_.symbols, CurrentScreenShape()});
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_ = fds[0];
      wake_write_ = fds[1];
    }
  }

  ~TerminalHost() override {
    Shutdown();
    if (wake_read_ >= 0) ::close(wake_read_);
    if (wake_write_ >= 0) ::close(wake_write_);
  }

  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  void InitScreen(const ScreenFrame& memory) override {
    if (!active_ && g_shared.active == 0) Activate();
    if (!active_) return;
    QuerySize();
    if ((drawing_ == TerminalDrawing::Pixels || drawing_ == TerminalDrawing::Automatic) && !probed_)
      Probe(true);
    else if (blocks_ && !probed_ && cell_width_ == 0)
      Probe(false);  // only the cell's size
    if (pixels_) blocks_.reset();
    if (pixels_) {
      pixels_->SetTerminal(rows_, columns_, cell_width_, cell_height_);
      WriteAll("\x1b[H\x1b[2J");
    }
    UpdateRestoreBytes();
    EnterDrawingModes();
    canvas_.Invalidate();
    last_ = memory;
    have_frame_ = true;
    Draw();
  }

  void HideCursor() override {
    cursor_hidden_ = true;
    if (active_) WriteAll("\x1b[?25l");
  }

  void Present(const ScreenFrame& memory) override {
    if (!active_) return;
    last_ = memory;
    have_frame_ = true;
    TakeEvents();
    Draw();
  }

  std::uint32_t Ticks() override { return TickAtNanoseconds(MonotonicNanoseconds()); }

  std::optional<Key> ReadKey() override {
    if (!keys_read_) {
      keys_read_ = true;
      SignalsHeld held;
      g_shared.interruptIsKey = active_ ? 1 : 0;
    }
    if (active_ && g_shared.interrupted != 0) {
      g_shared.interrupted = 0;
      return Key::Of(Key::Code::Interrupt);
    }
    // A key typed while the terminal was asked went with its answers.
    typed_ = false;
    TakeInput(0);
    std::optional<Key> key = parser_.Next(true);
    if (!key && parser_.Waiting()) {
      TakeInput(EscapeWaitMs);
      key = parser_.Next(false);
    }
    return key;
  }

  bool KeyPending() override {
    if (typed_ || parser_.Waiting() || (active_ && g_shared.interrupted != 0)) return true;
    if (keys_read_ && input_gone_) return false;  // nothing more will come to be read
    pollfd p{input_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    // A hang-up or a bad descriptor counts too: no key will ever come to wait for.
    return (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) override {
    if (TakeEvents()) Draw();
    if (wakeOnKey && KeyPending()) return;
    const int timeout = MillisecondsUntilTick(untilTick);
    if (timeout == 0) return;
    std::array<pollfd, 2> fds{{{wake_read_, POLLIN, 0}, {input_, POLLIN, 0}}};
    ::poll(fds.data(), wakeOnKey && !input_gone_ ? 2 : 1, timeout);
    if (TakeEvents()) Draw();
  }

  bool OutputIsScreen() const override { return output_is_stdout_; }

  bool SetCaption(std::string_view text) override {
    if (!blocks_) return false;
    const bool had = blocks_->HasCaption();
    blocks_->SetCaption(text);
    if (active_ && had != blocks_->HasCaption()) UpdateRestoreBytes();
    return true;
  }

  void Shutdown() override {
    if (!active_) return;
    {
      SignalsHeld held;
      WriteRaw(output_, g_shared.restore, g_shared.restoreLength);
      if (g_shared.haveModes) ::tcsetattr(g_shared.tty, TCSANOW, &g_shared.original);
      g_shared.active = 0;
      g_shared.interruptIsKey = 0;
      for (std::size_t i = 0; i < HandledSignals.size(); ++i)
        ::sigaction(HandledSignals[i], &previous_actions_[i], nullptr);
    }
    active_ = false;
  }

 private:
  void Activate() {
    SignalsHeld held;
    g_shared.output = output_;
    g_shared.tty = ::isatty(input_) ? input_ : output_;
    g_shared.haveModes = ::tcgetattr(g_shared.tty, &g_shared.original) == 0;
    g_shared.wake = wake_write_;
    g_shared.resized = 0;
    g_shared.resumed = 0;
    g_shared.interruptIsKey = keys_read_ ? 1 : 0;
    g_shared.interrupted = 0;
    g_shared.drawer = pthread_self();
    if (g_shared.haveModes) {
      raw_ = g_shared.original;
      // Keys arrive one at a time and unechoed; Ctrl-C and Ctrl-Z stay signals.
      raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw_.c_cc[VMIN] = 1;
      raw_.c_cc[VTIME] = 0;
      ::tcsetattr(g_shared.tty, TCSANOW, &raw_);
    }
    void (*const handlers[])(int) = {OnInterrupt, OnTerminate, OnTerminate, OnTerminate,
                                     OnStop,      OnContinue,  OnResize};
    for (std::size_t i = 0; i < HandledSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = handlers[i];
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      ::sigaction(HandledSignals[i], &action, &previous_actions_[i]);
    }
    g_shared.active = 1;
    active_ = true;
  }

  // What has come from the keyboard, waiting up to timeoutMs for the first byte.
  void TakeInput(int timeoutMs) {
    if (input_gone_) return;
    pollfd p{input_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) {
      input_gone_ = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
      return;
    }
    char bytes[256];
    const ssize_t n = ::read(input_, bytes, sizeof bytes);
    if (n > 0)
      parser_.Feed(std::string_view(bytes, static_cast<std::size_t>(n)));
    else if (n == 0)
      input_gone_ = true;
  }

  // Autowrap off, so that the last column never scrolls; the cursor as the program left it.
  // With the block picture the palette becomes VGA's where the terminal lets it.
  void EnterDrawingModes() {
    std::string bytes = cursor_hidden_ ? "\x1b[?7l\x1b[?25l" : "\x1b[?7l";
    if (SettingPalette()) bytes += VgaPaletteSequence();
    WriteAll(bytes);
  }

  bool SettingPalette() const {
    return blocks_ && traits_.setPalette && traits_.colors == BlockColors::Indexed16;
  }

  void QuerySize() {
    winsize size{};
    if ((::ioctl(output_, TIOCGWINSZ, &size) == 0 || ::ioctl(input_, TIOCGWINSZ, &size) == 0) &&
        size.ws_row > 0 && size.ws_col > 0) {
      rows_ = size.ws_row;
      columns_ = size.ws_col;
      if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row) {
        cell_width_ = size.ws_xpixel / size.ws_col;
        cell_height_ = size.ws_ypixel / size.ws_row;
      }
    } else {
      rows_ = ScreenRows;
      columns_ = ScreenColumns;
    }
  }

  // Asks the terminal how large its cells are and, with `pictures`, whether
  // it draws pictures, and waits a bounded time for the answers: every
  // terminal answers the attributes query (last), and in order. No answer
  // means no pictures and an unknown cell size.
  void Probe(bool pictures) {
    probed_ = true;
    if (pictures) WriteAll("\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\");
    WriteAll("\x1b[16t\x1b[c");
    std::string bytes;
    TerminalAnswers answers;
    const std::uint64_t deadline = MonotonicNanoseconds() + ProbeWaitNanoseconds;
    while (!answers.complete) {
      const std::uint64_t now = MonotonicNanoseconds();
      if (now >= deadline) break;
      pollfd p{input_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>((deadline - now) / 1000000 + 1)) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(input_, buffer, sizeof buffer);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      answers = ReadAnswers(bytes);
    }
    if (answers.cellWidth > 0) {
      cell_width_ = answers.cellWidth;
      cell_height_ = answers.cellHeight;
    }
    // Whatever else came was typed meanwhile: a key waits.
    typed_ = typed_ || answers.typed;
    if (!pictures) return;
    const bool kitty = answers.kitty, sixel = answers.sixel;
    if (kitty)
      pixels_.emplace(PixelProtocol::Kitty);
    else if (sixel)
      pixels_.emplace(PixelProtocol::Sixel);
  }

  // What puts the terminal back: pen, cursor and wrapping as usual, the
  // cursor on the line below the picture, any size notice wiped.
  void UpdateRestoreBytes() {
    std::string bytes = "\x1b[0m\x1b[?25h\x1b[?7h";
    if (SettingPalette()) bytes += PaletteRestoreSequence;
    if (blocks_) {
      blocks_->SetCellSize(cell_width_, cell_height_);
      // The caption wiped, the prompt at the start of the line below the
      // picture: past the last row the picture moves up a line for it.
      if (blocks_->HasCaption()) {
        AppendCursorTo(bytes, rows_);
        bytes += "\x1b[2K";
      }
      const BlockLayout layout = blocks_->Layout(rows_, columns_);
      AppendCursorTo(bytes, std::min(rows_, layout.top + layout.rows + 1));
      if (layout.top + layout.rows >= rows_) bytes += '\n';
    } else if (pixels_) {
      AppendCursorTo(bytes, std::min(rows_, pixels_->PictureRows() + 1));
    } else if (LayoutFor(rows_, columns_).notice) {
      AppendCursorTo(bytes, rows_);
      bytes += "\x1b[2K";
    }
    if (!pixels_ && !blocks_) AppendCursorTo(bytes, rows_ > ScreenRows ? ScreenRows + 1 : rows_);
    SignalsHeld held;
    const std::size_t n = std::min(bytes.size(), sizeof g_shared.restore);
    std::memcpy(g_shared.restore, bytes.data(), n);
    g_shared.restoreLength = n;
  }

  // Deals with what the signal handlers noted; true when a full redraw is due.
  bool TakeEvents() {
    if (wake_read_ >= 0) {
      char drain[64];
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (!active_) return false;
    bool redraw = false;
    if (g_shared.resumed != 0) {
      g_shared.resumed = 0;
      if (g_shared.haveModes) ::tcsetattr(g_shared.tty, TCSANOW, &raw_);
      EnterDrawingModes();
      redraw = true;
    }
    if (g_shared.resized != 0) {
      g_shared.resized = 0;
      redraw = true;
    }
    if (redraw) {
      QuerySize();
      if (pixels_) {
        pixels_->SetTerminal(rows_, columns_, cell_width_, cell_height_);
        WriteAll("\x1b[2J");
      }
      UpdateRestoreBytes();
      canvas_.Invalidate();
      if (blocks_) blocks_->Invalidate();
    }
    return redraw && have_frame_;
  }

  void Draw() {
    if (!active_ || !have_frame_) return;
    if (pixels_) {
      WriteAll(pixels_->Render(last_));
    } else if (blocks_) {
      blocks_->SetCellSize(cell_width_, cell_height_);
      WriteAll(blocks_->Render(last_, rows_, columns_));
    } else {
      WriteAll(canvas_.Render(last_, rows_, columns_));
    }
  }

  void WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(output_, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{output_, POLLOUT, 0};
          ::poll(&p, 1, 1000);
          continue;
        }
        return;  // the terminal is gone
      }
      bytes.remove_prefix(static_cast<std::size_t>(put));
      // Stopped and continued part way: a full redraw follows, the rest is stale.
      if (g_shared.resumed != 0) {
        canvas_.Invalidate();
        if (pixels_) pixels_->Invalidate();
        if (blocks_) blocks_->Invalidate();
        return;
      }
    }
  }

  TerminalDrawing drawing_;
  int output_;
  int input_;
  bool output_is_stdout_;
  TerminalCanvas canvas_;
  int wake_read_ = -1;
  int wake_write_ = -1;
  bool active_ = false;
  bool cursor_hidden_ = false;
  bool have_frame_ = false;
  ScreenFrame last_{};
  int rows_ = ScreenRows;
  int columns_ = ScreenColumns;
  termios raw_{};
  KeyParser parser_;
  bool keys_read_ = false;
  bool input_gone_ = false;
  std::optional<PixelCanvas> pixels_;  // set when the terminal draws pictures
  std::optional<BlockCanvas> blocks_;  // set for the block picture
  TerminalTraits traits_{};
  bool probed_ = false;
  bool typed_ = false;  // keys came while the terminal was asked
  int cell_width_ = 0;  // pixels, 0 when unknown
  int cell_height_ = 0;
  std::array<struct sigaction, HandledSignals.size()> previous_actions_{};
};

}  // namespace

std::unique_ptr<Host> MakeTerminalHost(int outputFd, int inputFd, bool outputIsStdout,
                                       TerminalDrawing drawing) {
  return std::make_unique<TerminalHost>(outputFd, inputFd, outputIsStdout, drawing);
}
