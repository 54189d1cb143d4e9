// SPDX-License-Identifier: GPL-2.0-or-later
// Bytes and time to present frames on a terminal.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "terminal_render.h"

namespace {

ScreenFrame RandomFrame(std::mt19937& random) {
  ScreenFrame frame;
  for (auto& byte : frame) byte = static_cast<std::uint8_t>(random());
  return frame;
}

// A full redraw of a busy picture, as after start, resize or resume.
void BM_PresentFullScreen(benchmark::State& state) {
  const auto mode = static_cast<ColorMode>(state.range(0));
  std::mt19937 random(1);
  const ScreenFrame frame = RandomFrame(random);
  TerminalCanvas canvas(mode);
  std::size_t bytes = 0;
  for (auto _ : state) {
    canvas.Invalidate();
    const std::string out = canvas.Render(frame, ScreenRows, ScreenColumns);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// A film frame: a tenth of the cells differ from the one before.
void BM_PresentTenthChanged(benchmark::State& state) {
  const auto mode = static_cast<ColorMode>(state.range(0));
  std::mt19937 random(2);
  constexpr int Frames = 16;
  std::vector<ScreenFrame> film{RandomFrame(random)};
  for (int f = 1; f < Frames; ++f) {
    ScreenFrame next = film.back();
    for (int i = 0; i < 400; ++i) {
      const std::size_t at = 2 * (random() % 4000);
      next[at] = static_cast<std::uint8_t>(random());
      next[at + 1] = static_cast<std::uint8_t>(random());
    }
    film.push_back(next);
  }
  TerminalCanvas canvas(mode);
  canvas.Render(film[Frames - 1], ScreenRows, ScreenColumns);
  std::size_t bytes = 0, presentations = 0;
  int f = 0;
  for (auto _ : state) {
    // Wrapping from the last frame to the first changes far more: skip it.
    if (f == 0) {
      state.PauseTiming();
      canvas.Render(film[0], ScreenRows, ScreenColumns);
      state.ResumeTiming();
      f = 1;
    }
    const std::string out = canvas.Render(film[static_cast<std::size_t>(f)], ScreenRows, ScreenColumns);
    bytes += out.size();
    ++presentations;
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % Frames;
  }
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(presentations);
}

}  // namespace

BENCHMARK(BM_PresentFullScreen)->ArgName("truecolor")->Arg(0)->Arg(1);
BENCHMARK(BM_PresentTenthChanged)->ArgName("truecolor")->Arg(0)->Arg(1);
