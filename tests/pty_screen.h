// SPDX-License-Identifier: GPL-2.0-or-later
// A terminal emulator to read rendered output back as cells, and a harness
// that runs one of our programs in a pseudo-terminal feeding such an
// emulator, so end-to-end tests check what a user would see.
//
// Colours: the emulator's 16-colour palette is set so that every ANSI colour
// shows the RGB of the VGA colour it stands for (ANSI 1, red, is VGA 4's
// AA0000), so a cell with attribute a reads back as VgaPalette[a & 15] on
// VgaPalette[a >> 4] in both colour modes. Cells the program never coloured
// read back as DefaultForeground / DefaultBackground, which are no VGA colour.
//
// Every wait has a timeout and reports failure instead of hanging.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "palette.h"
#include "screen.h"

struct VTerm;
struct VTermScreen;

// An xterm-like screen (UTF-8, 16-colour palette as above) of a fixed size.
class EmulatedTerminal {
 public:
  static constexpr Rgb DefaultForeground{0xC0, 0xC0, 0xC1};
  static constexpr Rgb DefaultBackground{0x01, 0x02, 0x03};

  struct Cell {
    std::string text;  // UTF-8; " " for an empty cell
    Rgb foreground;
    Rgb background;
    bool reverse = false;
  };

  EmulatedTerminal(int rows, int columns);
  ~EmulatedTerminal();
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  // Takes in bytes written to the terminal. Answers to queries go to `answer`
  // when set.
  void Feed(std::string_view bytes);
  void OnAnswer(std::function<void(std::string_view)> answer) { answer_ = std::move(answer); }
  void Resize(int rows, int columns);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  Cell CellAt(int row, int column) const;
  std::string RowText(int row) const;  // the row's characters, trailing blanks kept
  std::string ScreenText() const;      // every row, "\n" after each: for failure messages
  std::pair<int, int> Cursor() const;  // row, column
  bool CursorVisible() const { return cursor_visible_; }

 private:
  VTerm* vterm_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_;
  int columns_;
  bool cursor_visible_ = true;
  std::function<void(std::string_view)> answer_;
};

// Where the emulator fails to show the frame's top-left rows x columns (its
// CP437 characters in their VGA colours), described for a failure message;
// empty when it shows them all.
std::string FirstDifference(const EmulatedTerminal& terminal, const ScreenFrame& frame, int rows = ScreenRows,
                            int columns = ScreenColumns);

class PtyScreen {
 public:
  using Cell = EmulatedTerminal::Cell;
  static constexpr std::chrono::milliseconds DefaultTimeout{10000};

  struct Options {
    std::string program;            // path of the executable
    std::vector<std::string> args;  // arguments after the program name
    std::string workingDirectory;   // empty: the test's own
    // Set in the child's environment. TERM is xterm-256color, COLORTERM
    // unset and TEXTPIC_DISPLAY text (a screen cell per terminal cell)
    // unless given here.
    std::vector<std::pair<std::string, std::string>> env;
    int rows = 50;
    int columns = 80;
    // Run the program as a job of a tiny shell that owns the terminal, so that
    // Ctrl-Z really stops it. While it is stopped the shell takes the terminal
    // back and prints "[stopped]"; then a line sent ("\n") continues the program
    // in the foreground. The exit status is the program's.
    bool jobControl = false;
  };

  struct ExitStatus {
    bool exited = false;  // false: killed by `signal`
    int code = 0;
    int signal = 0;
  };

  // Spawns the program; throws std::runtime_error when it cannot.
  explicit PtyScreen(Options options);
  // Kills the program if it still runs.
  ~PtyScreen();
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // The emulator, after taking in everything written so far.
  const EmulatedTerminal& Screen();
  Cell CellAt(int row, int column) { return Screen().CellAt(row, column); }
  std::string RowText(int row) { return Screen().RowText(row); }
  // Every byte the program wrote so far.
  const std::string& Output();

  // Types bytes at the terminal.
  void Send(std::string_view bytes);
  // Changes the terminal's size (the program gets SIGWINCH).
  void Resize(int rows, int columns);
  // Sends a signal to the terminal's foreground process group.
  void Signal(int sig);
  // Sends `sig` to the program's own process group, as a shell's `kill %1`
  // does: in a job-control run that is the job, even while the shell holds
  // the terminal.
  void SignalJob(int sig);
  // Feeds bytes to the emulator as if some other program had written them.
  void InjectOutput(std::string_view bytes);

  // Waits until the predicate holds on the screen; false on timeout.
  bool WaitFor(const std::function<bool(PtyScreen&)>& predicate,
               std::chrono::milliseconds timeout = DefaultTimeout);
  bool WaitForText(int row, std::string_view text, std::chrono::milliseconds timeout = DefaultTimeout);
  // Waits for the program to end, taking in all it wrote; empty on timeout.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout = DefaultTimeout);

  // The terminal's modes now (readable after the program has ended too), and
  // as they were when it started.
  termios Modes();
  const termios& InitialModes() const { return initial_modes_; }

 private:
  // Both false once the program's side is closed. Read keeps what came in
  // unseen; Pump also shows it on the emulator.
  bool Read(int timeoutMs);
  bool Pump(int timeoutMs);
  // Whether the predicate holds now or at some point of what is unseen,
  // shown up to there.
  bool ShownAtSomePoint(const std::function<bool(PtyScreen&)>& predicate);

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  bool closed_ = false;
  ExitStatus status_{};
  EmulatedTerminal terminal_;
  termios initial_modes_{};
  std::string output_;
  std::string unseen_;    // read, not yet fed to the emulator
  bool judging_ = false;  // a predicate of WaitFor is looking
};
