// Support for the display tests: a program run as a child with its own
// environment, a private X server (Xvfb) with screenshots and window
// messages, and pictures read back from PNG files.
#pragma once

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
std::string PictureDifference(const RgbPicture& shot, const RgbPicture& expected, int x, int y,
                              int width, int height);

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
    struct timespec pause{0, 20'000'000};
    nanosleep(&pause, nullptr);
  }
}
