// SPDX-License-Identifier: GPL-2.0-or-later
// Support for the display tests: a program run as a child with its own
// environment, a private X server (Xvfb) with screenshots and window
// messages, and pictures read back from PNG files.
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "palette.h"

// An RGB picture, row-major.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;
  Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Empty (width 0) when the file is no PNG.
RgbPicture ReadPng(const std::string& path);
RgbPicture DecodePng(const std::vector<std::uint8_t>& bytes);

// Where `shot` differs from what `expected` shows when stretched over the
// rectangle (x, y, width, height) of it, nearest pixel, everything outside
// it black; empty when none.
std::string PictureDifference(const RgbPicture& shot, const RgbPicture& expected, int x, int y, int width,
                              int height);

// A program running in its own session (no controlling terminal), standard
// input a pipe, standard output and error gathered in files.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env,
        const std::vector<std::string>& unset = {"DISPLAY", "WAYLAND_DISPLAY", "TEXTPIC_DISPLAY"});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void Write(const std::string& bytes);
  void CloseInput();
  // The exit status (128 + signal when killed); empty on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // User and system processor time so far.
  std::chrono::milliseconds ProcessorTime() const;
  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string out_path_;
  std::string err_path_;
};

struct _XDisplay;

// A private X server for one test, on a display of its own.
class XServer {
 public:
  // Null, with the reason in `whyNot`, when Xvfb is not installed or fails.
  static std::unique_ptr<XServer> Start(std::string& whyNot, int width = 1600, int height = 1200);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& name() const { return name_; }  // for DISPLAY
  // The mapped top-level window of the process; 0 on timeout.
  unsigned long WaitForWindow(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  RgbPicture Screenshot(unsigned long window);
  std::pair<int, int> WindowSize(unsigned long window);
  void Resize(unsigned long window, int width, int height);
  // Asks the window to close, as a window manager's close button does.
  void Close(unsigned long window);
  // Types keys (xdotool's names, e.g. "space", "ctrl+c") into the window.
  bool Key(unsigned long window, const std::string& keys);

 private:
  XServer() = default;
  pid_t pid_ = -1;
  std::string name_;
  _XDisplay* display_ = nullptr;
};

// Polls `condition` until it holds; false on timeout.
template <typename F>
bool Eventually(F condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    struct timespec pause {
      0, 20'000'000
    };
    nanosleep(&pause, nullptr);
  }
}

// A program in a pseudo-terminal of a given size in cells and pixels (as
// TIOCGWINSZ reports it), with nothing emulated: the test reads every byte
// written and answers queries itself.
class PtyChild {
 public:
  PtyChild(const std::string& program, const std::vector<std::string>& args,
           const std::vector<std::pair<std::string, std::string>>& env, int rows, int columns,
           int pixelWidth = 0, int pixelHeight = 0);
  ~PtyChild();
  PtyChild(const PtyChild&) = delete;
  PtyChild& operator=(const PtyChild&) = delete;

  // Takes in what was written, waiting up to `timeout` for more.
  void Read(std::chrono::milliseconds timeout);
  // Reads until `text` has been written; false on timeout.
  bool ReadUntil(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  const std::string& Output() const { return output_; }
  void Send(const std::string& bytes);
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// What a terminal that draws pictures shows after taking in `output`: each
// kitty picture (zlib-compressed RGB, or PNG) or sixel image put at the cursor, the kitty ones that
// were deleted taken away, on a black canvas of the given size. `images`
// counts the pictures drawn and `largest`/`smallest` their areas in pixels.
struct PictureTerminal {
  RgbPicture canvas;
  int images = 0;
  long largest = 0;
  long smallest = 0;
  std::string error;
};
PictureTerminal ShowPictures(const std::string& output, int cellWidth, int cellHeight, int width, int height);
