// SPDX-License-Identifier: GPL-2.0-or-later
// The stand-in for the PC's display, keyboard and timer. The programs never
// see it: they use the services of textscreen.h, which forward to the host
// installed at start (a terminal, headless, or a virtual one in tests).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "key.h"
#include "screen.h"
#include "tick_rate.h"

class Host {
 public:
  virtual ~Host() = default;

  // The display now shows `memory`, which the caller has just blanked.
  virtual void InitScreen(const ScreenFrame& memory) = 0;
  virtual void HideCursor() = 0;
  // Make the display show what `memory` holds now (only changes need be sent).
  virtual void Present(const ScreenFrame& memory) = 0;

  virtual std::uint32_t Ticks() = 0;
  // Input is pending; nothing is taken from it.
  virtual bool KeyPending() = 0;
  // Takes the next key, nothing when none has come. For the programs that act
  // on keys; the players never call it, so their keys stay pending. From the
  // first call on, Ctrl-C comes as Key::Interrupt instead of ending the program.
  virtual std::optional<Key> ReadKey() { return std::nullopt; }
  // No key can come any more (the input of a headless run has ended), so a
  // wait for one would never end.
  virtual bool KeysEnded() { return false; }
  // Sleep until Ticks() has reached `untilTick` (no limit when empty), or,
  // with wakeOnKey, until a key is pending. May return early; callers loop.
  virtual void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) = 0;

  // True when standard output is the terminal that shows the screen, so
  // text for standard output belongs on the screen instead.
  virtual bool OutputIsScreen() const { return false; }

  // Waits for a line typed at the display itself, or on standard input when
  // that has one; false when the display takes no typing and the line is
  // standard input's alone.
  virtual bool AwaitLine() { return false; }

  // Text for a line of its own beside the picture (a status line), none when
  // empty; shown from the next Present. False when the display has no such
  // line, and the caller draws the text into the frame instead.
  virtual bool SetCaption(std::string_view) { return false; }

  // Hand the display and keyboard back: modes restored, cursor shown below
  // the picture, which stays. Safe to call more than once.
  virtual void Shutdown() {}
};

// The host in use; the system host (terminal or headless) unless a test set one.
Host& CurrentHost();
void SetHost(Host* host);  // nullptr: back to the system host

// The system's own choice. TEXTPIC_DISPLAY=window, terminal (the screen as
// a picture of block characters), text (one screen cell per terminal cell),
// pixels or none chooses; without it, a terminal on standard output gets the
// terminal's pictures where it draws them, else the block picture; else a
// graphical session the window, else the controlling terminal, else none. A
// display that was asked for and cannot be had ends the program, when the
// screen is set up, with one line on standard error and status 1.
std::unique_ptr<Host> MakeSystemHost();
// Characters: one screen cell per terminal cell. Blocks: the whole screen as
// a picture of block characters. Pixels: sixel or kitty pictures, else
// Characters. Automatic: pixels where the terminal draws them, else Blocks.
enum class TerminalDrawing { Characters, Pixels, Blocks, Automatic };
std::unique_ptr<Host> MakeTerminalHost(int outputFd, int inputFd, bool outputIsStdout,
                                       TerminalDrawing drawing = TerminalDrawing::Characters);
std::unique_ptr<Host> MakeHeadlessHost();
// A window, or nothing with the reason in `whyNot`. Only the programs that
// link the window display (textpic_window) have one.
std::unique_ptr<Host> MakeWindowHost(std::string& whyNot);

// Tick number at a monotonic time, and the time (ns) at which a tick begins.
std::uint32_t TickAtNanoseconds(std::uint64_t ns);
std::uint64_t NanosecondsAtTick(std::uint64_t tick);
std::uint64_t MonotonicNanoseconds();

// Wide enough for nanoseconds times the timer's input rate.
__extension__ typedef unsigned __int128 TickWide;
