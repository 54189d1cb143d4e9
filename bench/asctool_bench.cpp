// SPDX-License-Identifier: GPL-2.0-or-later
// How fast asctool turns media into frames: a ten-second 640x360 video
// into a film on one conversion thread and on all of them, and a
// 4000x3000 JPEG into one frame (decoding, scaling and conversion apart too),
// and the decoding of a 320x200 PNG.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands.h"
#include "decode.h"
#include "film.h"
#include "looks.h"
#include "ordered_pipeline.h"
#include "picture_frame.h"
#include "scale.h"

namespace {

namespace fs = std::filesystem;

// Media made once per run in a temporary folder, removed at exit.
class Media {
 public:
  static const Media& Get() {
    static const Media media;
    return media;
  }
  std::string video;
  std::string jpeg;
  std::string png[2];  // a 320x200 photograph, its rows unfiltered and by Paeth's filter
  std::string out;

 private:
  Media() {
    char pattern[] = "/tmp/asctool-bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    video = folder_ + "/video.mp4";
    jpeg = folder_ + "/big.jpg";
    out = folder_ + "/out.asc";
    Run("-f lavfi -i testsrc2=duration=10:size=640x360:rate=25 -c:v libx264 -pix_fmt yuv420p " + video);
    Run("-f lavfi -i mandelbrot=size=4000x3000 -frames:v 1 -q:v 2 " + jpeg);
    for (int i = 0; i < 2; ++i) {
      png[i] = folder_ + "/small" + std::to_string(i) + ".png";
      Run("-i " TEXTPIC_PHOTOS "/chelsea.png -vf scale=320:200,setsar=1 -pred " +
          std::string(i == 0 ? "none" : "paeth") + " " + png[i]);
    }
  }
  ~Media() { fs::remove_all(folder_); }
  static void Run(const std::string& args) {
    const std::string command = std::string(FFMPEG_BINARY) + " -nostdin -v error -y " + args;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  }
  std::string folder_;
};

// The argument is the number of conversion threads. What each film returns is summed over the
// iterations, and kIsRate divides that sum by the measured time.
void BM_FilmFromVideo(benchmark::State& state) {
  const Media& media = Media::Get();
  FilmOptions options;
  options.threads = static_cast<unsigned>(state.range(0));
  std::uint64_t frames = 0;
  for (auto _ : state) frames += MakeFilmFromVideo(media.video, media.out, options);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  state.counters["threads"] = static_cast<double>(options.threads);
}
// Real time is used because the default timing counts only the processor time of the benchmark's
// own thread, which would miss the work of other threads.
BENCHMARK(BM_FilmFromVideo)
    ->Arg(1)
    ->Arg(static_cast<int>(OrderedPipeline::DefaultWorkers()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

void BM_ConvertLargeJpeg(benchmark::State& state) {
  const Media& media = Media::Get();
  for (auto _ : state) ConvertCommand(media.jpeg, media.out, FitMode::Fit, *FindLook("fine"));
}
BENCHMARK(BM_ConvertLargeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeLargeJpeg(benchmark::State& state) {
  const Media& media = Media::Get();
  for (auto _ : state) benchmark::DoNotOptimize(DecodePicture(media.jpeg));
}
BENCHMARK(BM_DecodeLargeJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// The small photograph that convert is timed on against the converter.
void BM_DecodeSmallPng(benchmark::State& state) {
  const std::string& png = Media::Get().png[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(DecodePicture(png));
  state.SetLabel(state.range(0) == 0 ? "rows unfiltered" : "Paeth's filter");
}
BENCHMARK(BM_DecodeSmallPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The JPEG is decoded once before the loop and the planes are reused, so neither decoding nor
// allocation is in the figure.
void BM_ScaleLargePicture(benchmark::State& state) {
  const RgbImage image = DecodePicture(Media::Get().jpeg);
  const auto planes = std::make_unique<ImagePlanes>();
  for (auto _ : state) {
    ScaleToPicture(image, FitMode::Fit, *planes);
    benchmark::DoNotOptimize(planes->plane(0));
  }
}
BENCHMARK(BM_ScaleLargePicture)->Unit(benchmark::kMillisecond);

// A picture of noise, width x height, fitted row by row into the 640x400
// screen: 1000x750 is what convert of the large JPEG fits (libjpeg gives it
// at a quarter of its size); 320x200 is enlarged, as the fine, block and
// best looks take a bitmap of the converter's size.
void BM_FitToScreen(benchmark::State& state) {
  RgbImage image;
  image.width = static_cast<int>(state.range(0));
  image.height = static_cast<int>(state.range(1));
  image.rgb.resize(std::size_t(image.width) * std::size_t(image.height) * 3);
  std::uint32_t seed = 1;
  for (std::uint8_t& v : image.rgb)
    v = static_cast<std::uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  const auto screen = std::make_unique<ScreenImage>();
  for (auto _ : state) {
    PictureScaler scaler(FitMode::Fit, *screen);
    DeliverImage(image, scaler);
    benchmark::DoNotOptimize(scaler.Finish());
  }
}
BENCHMARK(BM_FitToScreen)->Args({1000, 750})->Args({320, 200})->Unit(benchmark::kMillisecond);

// One frame is decoded before the loop and converted again and again, so only the step to RGB is
// timed.
void BM_VideoFrameToRgb(benchmark::State& state) {
  const std::unique_ptr<VideoSource> video = OpenVideo(Media::Get().video);
  const std::optional<VideoSource::Frame> frame = video->Next();
  if (!frame) throw std::runtime_error("no frame");
  for (auto _ : state) benchmark::DoNotOptimize(frame->picture->ToRgb());
}
BENCHMARK(BM_VideoFrameToRgb)->Unit(benchmark::kMillisecond);

void BM_ScaleVideoFrame(benchmark::State& state) {
  const std::unique_ptr<VideoSource> video = OpenVideo(Media::Get().video);
  const RgbImage image = video->Next()->picture->ToRgb();
  const auto planes = std::make_unique<ImagePlanes>();
  for (auto _ : state) {
    ScaleToPicture(image, FitMode::Fit, *planes);
    benchmark::DoNotOptimize(planes->plane(0));
  }
}
BENCHMARK(BM_ScaleVideoFrame)->Unit(benchmark::kMillisecond);

// Same frame and same target as BM_ScaleVideoFrame, but delivered through a PictureScaler, so the
// two figures can be compared directly.
void BM_ScaleVideoFrameByRows(benchmark::State& state) {
  const std::unique_ptr<VideoSource> video = OpenVideo(Media::Get().video);
  const RgbImage image = video->Next()->picture->ToRgb();
  const auto planes = std::make_unique<ImagePlanes>();
  for (auto _ : state) {
    PictureScaler scaler(FitMode::Fit, *planes);
    DeliverImage(image, scaler);
    benchmark::DoNotOptimize(planes->plane(0));
  }
}
BENCHMARK(BM_ScaleVideoFrameByRows)->Unit(benchmark::kMillisecond);

void BM_FrameOf320By200(benchmark::State& state) {
  RgbImage image;
  image.width = 320;
  image.height = 200;
  image.rgb.assign(320 * 200 * 3, 0);
  for (std::size_t i = 0; i < image.rgb.size(); ++i) image.rgb[i] = static_cast<std::uint8_t>(i * 31 / 7);
  for (auto _ : state) benchmark::DoNotOptimize(FrameOfImage(image, FitMode::Fit, *FindLook("classic")));
}
BENCHMARK(BM_FrameOf320By200)->Unit(benchmark::kMillisecond);

}  // namespace
