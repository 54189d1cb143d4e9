// SPDX-License-Identifier: GPL-2.0-or-later
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

std::string Clock(double seconds) {
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

ProgressBar::ProgressBar(bool enabled, std::optional<std::uint64_t> total, std::FILE* out)
    : enabled_(enabled), total_(total), out_(out), start_(std::chrono::steady_clock::now()) {}

ProgressBar::~ProgressBar() { Clear(); }

bool ProgressBar::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string ProgressBar::Line(std::uint64_t done, std::optional<std::uint64_t> total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  char text[160];
  if (total && *total > 0) {
    // The total is the container's word for the length; the end may differ a little.
    const std::uint64_t whole = std::max(*total, done);
    constexpr int Width = 30;
    const int filled = static_cast<int>(static_cast<double>(done) * Width / static_cast<double>(whole));
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(Width, '-');
    const std::string left =
        rate > 0 ? Clock(static_cast<double>(whole - done) / rate) + " left" : std::string("--:-- left");
    std::snprintf(text, sizeof text, "%llu/%llu frames [%s] %.1f frames/s %s",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(whole), bar.c_str(),
                  rate, left.c_str());
  } else {
    std::snprintf(text, sizeof text, "%llu frames %.1f frames/s %s", static_cast<unsigned long long>(done),
                  rate, Clock(seconds).c_str());
  }
  return text;
}

void ProgressBar::Update(std::uint64_t done) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool last = total_ && done >= *total_;
  if (!last && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::fprintf(out_, "\r%s\x1b[K", Line(done, total_, seconds).c_str());
  std::fflush(out_);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (!drawn_) return;
  std::fputs("\r\x1b[K", out_);
  std::fflush(out_);
  drawn_ = false;
}
