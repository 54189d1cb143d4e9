// SPDX-License-Identifier: GPL-2.0-or-later
#include "pty_screen.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <stdexcept>

#include "cp437.h"

extern char** environ;

namespace {

VTermColor ColorOf(const Rgb& c) {
  VTermColor v;
  vterm_color_rgb(&v, c.r, c.g, c.b);
  return v;
}

void WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
}

void AnswerTerminal(const char* bytes, std::size_t size, void* user) {
  const auto& answer = *static_cast<std::function<void(std::string_view)>*>(user);
  if (answer) answer(std::string_view(bytes, size));
}

int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) *static_cast<bool*>(user) = value->boolean != 0;
  return 1;
}

const VTermScreenCallbacks ScreenCallbacks{
    nullptr, nullptr, nullptr, OnTermProp, nullptr, nullptr, nullptr, nullptr,
};

// The child's side of a job-control run: a shell that starts the program as
// a foreground job and takes the terminal back while it is stopped.
[[noreturn]] void RunAsJob(const char* program, char* const argv[], char* const envp[]) {
  for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) ::signal(sig, SIG_IGN);
  const pid_t job = ::fork();
  if (job < 0) ::_exit(126);
  if (job == 0) {
    ::setpgid(0, 0);
    ::tcsetpgrp(STDIN_FILENO, ::getpid());
    for (int sig : {SIGTTOU, SIGTTIN, SIGTSTP, SIGINT, SIGQUIT}) ::signal(sig, SIG_DFL);
    ::execve(program, argv, envp);
    ::_exit(127);
  }
  ::setpgid(job, job);
  ::tcsetpgrp(STDIN_FILENO, job);
  for (;;) {
    int status = 0;
    if (::waitpid(job, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(126);
    }
    if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
      ::signal(WTERMSIG(status), SIG_DFL);
      ::kill(::getpid(), WTERMSIG(status));
      ::_exit(128 + WTERMSIG(status));
    }
    // Stopped: the shell's turn, as with any shell, until a line is typed.
    ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    static constexpr char Notice[] = "\r\n[stopped]\r\n";
    WriteFully(STDOUT_FILENO, Notice, sizeof Notice - 1);
    // The terminal's modes are left as the program left them: a line ends the wait.
    char line[256];
    while (::read(STDIN_FILENO, line, sizeof line) < 0 && errno == EINTR) {
    }
    ::tcsetpgrp(STDIN_FILENO, job);
    ::kill(-job, SIGCONT);
  }
}

}  // namespace

EmulatedTerminal::EmulatedTerminal(int rows, int columns) : rows_(rows), columns_(columns) {
  vterm_ = vterm_new(rows, columns);
  vterm_set_utf8(vterm_, 1);
  vterm_output_set_callback(vterm_, AnswerTerminal, &answer_);
  screen_ = vterm_obtain_screen(vterm_);
  vterm_screen_set_callbacks(screen_, &ScreenCallbacks, &cursor_visible_);
  vterm_screen_reset(screen_, 1);
  VTermState* state = vterm_obtain_state(vterm_);
  for (int vga = 0; vga < 16; ++vga) {
    const VTermColor c = ColorOf(VgaPalette[static_cast<std::size_t>(vga)]);
    vterm_state_set_palette_color(state, AnsiColorOfVga(vga), &c);
  }
  const VTermColor fg = ColorOf(DefaultForeground), bg = ColorOf(DefaultBackground);
  vterm_state_set_default_colors(state, &fg, &bg);
  vterm_screen_reset(screen_, 1);
}

EmulatedTerminal::~EmulatedTerminal() { vterm_free(vterm_); }

void EmulatedTerminal::Feed(std::string_view bytes) {
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen_);
}

void EmulatedTerminal::Resize(int rows, int columns) {
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(vterm_, rows, columns);
}

EmulatedTerminal::Cell EmulatedTerminal::CellAt(int row, int column) const {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
  Cell out;
  if (cell.chars[0] == 0) out.text.push_back(' ');
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i)
    AppendUtf8(out.text, static_cast<char32_t>(cell.chars[i]));
  vterm_screen_convert_color_to_rgb(screen_, &cell.fg);
  vterm_screen_convert_color_to_rgb(screen_, &cell.bg);
  out.foreground = Rgb{cell.fg.rgb.red, cell.fg.rgb.green, cell.fg.rgb.blue};
  out.background = Rgb{cell.bg.rgb.red, cell.bg.rgb.green, cell.bg.rgb.blue};
  out.reverse = cell.attrs.reverse != 0;
  return out;
}

std::string EmulatedTerminal::RowText(int row) const {
  std::string text;
  for (int c = 0; c < columns_; ++c) text += CellAt(row, c).text;
  return text;
}

std::string EmulatedTerminal::ScreenText() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) text += RowText(r) + "\n";
  return text;
}

std::pair<int, int> EmulatedTerminal::Cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &pos);
  return {pos.row, pos.col};
}

std::string FirstDifference(const EmulatedTerminal& terminal, const ScreenFrame& frame, int rows,
                            int columns) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      const ScreenCell want = CellAt(frame, r, c);
      const EmulatedTerminal::Cell got = terminal.CellAt(r, c);
      const Rgb fg = VgaPalette[static_cast<std::size_t>(ForegroundIndex(want.attribute))];
      const Rgb bg = VgaPalette[static_cast<std::size_t>(BackgroundIndex(want.attribute))];
      if (got.text != Cp437Utf8(want.character) || got.foreground != fg || got.background != bg)
        return "row " + std::to_string(r) + " column " + std::to_string(c) + " shows \"" + got.text +
               "\" for character " + std::to_string(want.character) + " attribute " +
               std::to_string(want.attribute);
    }
  return {};
}

PtyScreen::PtyScreen(Options options) : terminal_(options.rows, options.columns) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> argStrings{options.program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings;
  auto overridden = [&options](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == "TERM" || name == "COLORTERM" || name == "TEXTPIC_DISPLAY") return true;
    for (const auto& [key, value] : options.env)
      if (name == key) return true;
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) envStrings.emplace_back(*e);
  bool termGiven = false, displayGiven = false;
  for (const auto& [key, value] : options.env) {
    envStrings.push_back(key + "=" + value);
    termGiven = termGiven || key == "TERM";
    displayGiven = displayGiven || key == "TEXTPIC_DISPLAY";
  }
  if (!termGiven) envStrings.emplace_back("TERM=xterm-256color");
  if (!displayGiven) envStrings.emplace_back("TEXTPIC_DISPLAY=text");
  std::vector<char*> argv, envp;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  // The modes are read before the fork: once it has run, the program may
  // change them at any moment.
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0)
    throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
  ::tcgetattr(slave, &initial_modes_);
  pid_ = ::fork();
  if (pid_ < 0) {
    const int error = errno;
    ::close(slave);
    ::close(master_);
    throw std::runtime_error(std::string("fork: ") + std::strerror(error));
  }
  if (pid_ == 0) {
    ::close(master_);
    if (::login_tty(slave) != 0) ::_exit(127);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(127);
    if (options.jobControl) RunAsJob(argv[0], argv.data(), envp.data());
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  terminal_.OnAnswer([this](std::string_view bytes) { WriteFully(master_, bytes.data(), bytes.size()); });
}

PtyScreen::~PtyScreen() {
  if (!reaped_) {
    const pid_t group = ::tcgetpgrp(master_);
    if (group > 0 && group != pid_) ::kill(-group, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(master_);
}

bool PtyScreen::Read(int timeoutMs) {
  while (!closed_) {
    pollfd p{master_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return true;
    char buffer[65536];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      closed_ = true;  // EIO: every descriptor of the program's side is closed
      break;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    unseen_.append(buffer, static_cast<std::size_t>(got));
    timeoutMs = 0;  // then take whatever else is already there
  }
  return !closed_;
}

bool PtyScreen::Pump(int timeoutMs) {
  if (judging_) return !closed_;  // a predicate looks at the screen as it was shown
  const bool open = Read(timeoutMs);
  terminal_.Feed(unseen_);
  unseen_.clear();
  return open;
}

bool PtyScreen::ShownAtSomePoint(const std::function<bool(PtyScreen&)>& predicate) {
  struct Judging {
    bool& flag;
    explicit Judging(bool& f) : flag(f) { flag = true; }
    ~Judging() { flag = false; }
  };
  const auto holds = [&] {
    const Judging judging(judging_);
    return predicate(*this);
  };
  Read(0);
  if (holds()) return true;
  // A terminal that keeps synchronized updates shows each one whole, at its
  // end: the screen is judged there, so a frame that was up for a moment
  // is seen even when the next one came in the same read.
  constexpr std::string_view SyncEnd = "\x1b[?2026l";
  while (!unseen_.empty()) {
    const std::size_t end = unseen_.find(SyncEnd);
    const std::size_t length = end == std::string::npos ? unseen_.size() : end + SyncEnd.size();
    terminal_.Feed(std::string_view(unseen_).substr(0, length));
    unseen_.erase(0, length);
    if (holds()) return true;
  }
  return false;
}

const EmulatedTerminal& PtyScreen::Screen() {
  Pump(0);
  return terminal_;
}

const std::string& PtyScreen::Output() {
  Pump(0);
  return output_;
}

void PtyScreen::Send(std::string_view bytes) { WriteFully(master_, bytes.data(), bytes.size()); }

void PtyScreen::Resize(int rows, int columns) {
  Pump(0);
  terminal_.Resize(rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

void PtyScreen::Signal(int sig) {
  const pid_t group = ::tcgetpgrp(master_);
  if (group > 0)
    ::kill(-group, sig);
  else
    ::kill(pid_, sig);
}

void PtyScreen::SignalJob(int sig) {
  // The job is the tiny shell's one child, in a group of its own.
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
  pid_t job = 0;
  if (children >> job && job > 0)
    ::kill(-job, sig);
  else
    ::kill(pid_, sig);
}

void PtyScreen::InjectOutput(std::string_view bytes) {
  Pump(0);
  terminal_.Feed(bytes);
}

bool PtyScreen::WaitFor(const std::function<bool(PtyScreen&)>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ShownAtSomePoint(predicate)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || closed_) return false;
    Read(static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

bool PtyScreen::WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout) {
  return WaitFor([&](PtyScreen& s) { return s.RowText(row).find(text) != std::string::npos; }, timeout);
}

std::optional<PtyScreen::ExitStatus> PtyScreen::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump(0);
    if (!reaped_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        status_.exited = WIFEXITED(status);
        status_.code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
        status_.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
    }
    if (reaped_ && closed_) return status_;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (reaped_) return status_;  // something else holds the terminal open
      return std::nullopt;
    }
    if (closed_)
      ::usleep(5000);
    else
      Pump(20);
  }
}

termios PtyScreen::Modes() {
  termios modes{};
  ::tcgetattr(master_, &modes);
  return modes;
}
