// SPDX-License-Identifier: GPL-2.0-or-later
// Processor time of the fine look (one core) on photographs, on a
// camera-like film (a slow zoom over a photograph with a little noise, made
// with ffmpeg: every cell changes every frame) and on noise, and of the
// block look beside it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

#include "blocks_look.h"
#include "decode.h"
#include "fine_look.h"
#include "picture_frame.h"
#include "scale.h"

namespace {

const ScreenImage& Photo() {
  static const ScreenImage screen = [] {
    const std::string path = std::string(TEXTPIC_PHOTOS) + "/astronaut.png";
    if (!std::filesystem::exists(path)) throw std::runtime_error(path + " missing (install python3-skimage)");
    ScreenImage s;
    ScaleToScreen(DecodePicture(path), FitMode::Fill, s);
    return s;
  }();
  return screen;
}

void BM_ConvertFine(benchmark::State& state) {
  const ScreenImage& image = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFine(image));
}
BENCHMARK(BM_ConvertFine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A film's frame with the memory of the one before: the photograph with a
// square (a tenth of the cells) moved since.
void BM_ConvertFineRemembered(benchmark::State& state) {
  std::array<ScreenImage, 2> frames{Photo(), Photo()};
  for (int k = 0; k < 2; ++k)
    for (int y = 100; y < 100 + 128; ++y)
      for (int x = 200 + 16 * k; x < 200 + 16 * k + 200; ++x) {
        std::uint8_t* p = frames[std::size_t(k)].Pixel(x, y);
        p[0] = std::uint8_t(x);
        p[1] = std::uint8_t(y);
        p[2] = std::uint8_t(x ^ y);
      }
  FineMemory memory;
  std::size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFine(frames[k++ % 2], {}, {}, 1, &memory));
}
BENCHMARK(BM_ConvertFineRemembered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// One picture's work shared among threads (as `convert` does), wall time.
void BM_ConvertFineShared(benchmark::State& state) {
  const ScreenImage& image = Photo();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFine(image, {}, {}, threads));
}
BENCHMARK(BM_ConvertFineShared)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every photograph of the quality benchmark's set, one after another.
const std::vector<ScreenImage>& PhotoSet() {
  static const std::vector<ScreenImage> set = [] {
    std::vector<ScreenImage> pictures;
    for (const char* name :
         {"astronaut.png", "chelsea.png", "coffee.png", "rocket.jpg", "motorcycle_left.png",
          "hubble_deep_field.jpg", "retina.jpg", "logo.png", "text.png", "page.png"}) {
      const std::string path = std::string(TEXTPIC_PHOTOS) + "/" + name;
      if (!std::filesystem::exists(path)) continue;
      ScreenImage s;
      ScaleToScreen(DecodePicture(path), FitMode::Fill, s);
      pictures.push_back(std::move(s));
    }
    return pictures;
  }();
  return set;
}

void BM_ConvertFinePhotoSet(benchmark::State& state) {
  const std::vector<ScreenImage>& set = PhotoSet();
  for (auto _ : state)
    for (const ScreenImage& image : set) benchmark::DoNotOptimize(ConvertFine(image));
  state.counters["frames"] = benchmark::Counter(
      double(set.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertFinePhotoSet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// A slow zoom over a photograph with a little noise, the screen's size,
// as a camera films it: every cell changes every frame.
const std::vector<ScreenImage>& CameraFrames() {
  static const std::vector<ScreenImage> frames = [] {
    char name[] = "/tmp/fine-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    const std::string command =
        std::string(FFMPEG_BINARY) + " -nostdin -v error -y -i " + TEXTPIC_PHOTOS +
        "/coffee.png -vf \"scale=2560:-2,zoompan=z='1+0.0016*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2'"
        ":d=48:s=640x400:fps=25,noise=alls=6:allf=t\" -frames:v 48 -f rawvideo -pix_fmt rgb24 " +
        name;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
    std::vector<ScreenImage> out;
    std::FILE* f = std::fopen(name, "rb");
    for (ScreenImage s; f != nullptr && std::fread(s.rgb.data(), 1, s.rgb.size(), f) == s.rgb.size();)
      out.push_back(s);
    if (f != nullptr) std::fclose(f);
    std::remove(name);
    if (out.empty()) throw std::runtime_error("no frames from ffmpeg");
    return out;
  }();
  return frames;
}

// The camera-like film as a film converts it on one core: each frame taken
// in turn, built on the one before, then the rule between frames (its
// costs kept while a cell's pixels stay near).
void BM_FineFilmCamera(benchmark::State& state) {
  const std::vector<ScreenImage>& frames = CameraFrames();
  for (auto _ : state) {
    FineTrail trail;
    FineFilm film(FineFilm::Margin{.still = FineTrail::Near{}.pixels});
    std::uint64_t k = 0;
    for (const ScreenImage& image : frames)
      benchmark::DoNotOptimize(film.Next(image, trail.Convert(k++, image)));
  }
  state.counters["frames"] = benchmark::Counter(
      double(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FineFilmCamera)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same with each frame converted alone (but for the cells whose pixels
// are exactly as before) and the rule measuring again at any change.
void BM_FineFilmCameraAlone(benchmark::State& state) {
  const std::vector<ScreenImage>& frames = CameraFrames();
  for (auto _ : state) {
    FineMemory memory;
    FineFilm film;
    for (const ScreenImage& image : frames)
      benchmark::DoNotOptimize(film.Next(image, ConvertFine(image, {}, {}, 1, &memory)));
  }
  state.counters["frames"] = benchmark::Counter(
      double(frames.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FineFilmCameraAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Noise: every cell busy, the most colours in play.
void BM_ConvertFineNoise(benchmark::State& state) {
  ScreenImage image;
  std::uint32_t seed = 1;
  for (std::uint8_t& v : image.rgb) {
    seed = seed * 1664525u + 1013904223u;
    v = std::uint8_t(seed >> 24);
  }
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFine(image));
}
BENCHMARK(BM_ConvertFineNoise)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The best cell by its pixels alone: the first look without the second.
void BM_ConvertFineFirstLookOnly(benchmark::State& state) {
  const ScreenImage& image = Photo();
  FineTuning tuning;
  tuning.pull = 0;
  tuning.structure = 0;
  tuning.candidates = 1;
  for (auto _ : state) benchmark::DoNotOptimize(ConvertFine(image, tuning));
}
BENCHMARK(BM_ConvertFineFirstLookOnly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The film rule on a frame whose every cell changed: its worst case.
void BM_FineFilmRule(benchmark::State& state) {
  const ScreenImage& image = Photo();
  const ScreenFrame fresh = ConvertFine(image);
  ScreenFrame other = fresh;
  for (std::size_t i = 1; i < other.size(); i += 2) other[i] = std::uint8_t(other[i] ^ 0x11);
  for (auto _ : state) {
    FineFilm film;
    film.Next(image, other);
    benchmark::DoNotOptimize(film.Next(image, fresh));
  }
}
BENCHMARK(BM_FineFilmRule)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The block look on the same photograph and on the whole set.
void BM_ConvertBlocks(benchmark::State& state) {
  const ScreenImage& image = Photo();
  for (auto _ : state) benchmark::DoNotOptimize(ConvertBlocks(image));
}
BENCHMARK(BM_ConvertBlocks)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ConvertBlocksPhotoSet(benchmark::State& state) {
  const std::vector<ScreenImage>& set = PhotoSet();
  for (auto _ : state)
    for (const ScreenImage& image : set) benchmark::DoNotOptimize(ConvertBlocks(image));
  state.counters["frames"] = benchmark::Counter(
      double(set.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConvertBlocksPhotoSet)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_ScaleToScreen(benchmark::State& state) {
  const RgbImage image = DecodePicture(std::string(TEXTPIC_PHOTOS) + "/astronaut.png");
  ScreenImage screen;
  for (auto _ : state) {
    ScaleToScreen(image, FitMode::Fill, screen);
    benchmark::DoNotOptimize(screen.rgb.data());
  }
}
BENCHMARK(BM_ScaleToScreen)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
