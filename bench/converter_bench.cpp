// SPDX-License-Identifier: GPL-2.0-or-later
// converter_bench --benchmark_repetitions=5 (read the medians)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bitmap.h"
#include "conversion.h"
#include "glyphs.h"
#include "matcher.h"
#include "sample.h"

namespace {

std::unique_ptr<ImagePlanes> Sample() {
  auto picture = std::make_unique<ImagePlanes>();
  DrawSample(*picture);
  return picture;
}

// A directory holding the sample as "m16m", removed when the process ends.
struct SampleDirectoryHolder {
  std::string path;
  SampleDirectoryHolder() {
    path = (std::filesystem::temp_directory_path() / "convbench-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) std::abort();
    const std::vector<std::uint8_t> file = BitmapFile24(*Sample());
    // img2txt takes its picture by the extension of the name.
    for (const char* name : {"/m16m", "/m16m.bmp"}) {
      std::FILE* out = std::fopen((path + name).c_str(), "wb");
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
    }
  }
  ~SampleDirectoryHolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::string& SampleDirectory() {
  static const SampleDirectoryHolder holder;
  return holder.path;
}

void BM_MatchCell(benchmark::State& state) {
  const auto picture = Sample();
  std::vector<CellBlock> cells(4000);
  for (int cell = 0; cell < 4000; ++cell)
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        const std::size_t at = static_cast<std::size_t>((cell / 80 * 4 + i) * 320 + cell % 80 * 4 + j);
        for (int c = 0; c < 3; ++c)
          cells[static_cast<std::size_t>(cell)].value[c][i][j] = picture->plane(c)[at];
      }
  const CandidateVectors& glyphs = MeasuredCandidates();
  const auto kernel = static_cast<DistanceKernel>(state.range(0));
  if (!KernelRuns(kernel)) {
    state.SkipWithError("this processor does not run the kernel");
    return;
  }
  std::uint32_t random = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    std::uint8_t character, attribute;
    std::int16_t error[3] = {12, -7, 3};
    MatchCell(glyphs, cells[next], random, character, attribute, error[0], error[1], error[2], kernel);
    benchmark::DoNotOptimize(character);
    benchmark::DoNotOptimize(attribute);
    benchmark::DoNotOptimize(error);
    next = next + 1 == cells.size() ? 0 : next + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchCell)
    ->ArgName("kernel")
    ->Arg(static_cast<int>(DistanceKernel::Baseline))
    ->Arg(static_cast<int>(DistanceKernel::Wide))
    ->Arg(static_cast<int>(DistanceKernel::Plain));

void BM_ConvertPicture(benchmark::State& state) {
  const auto picture = Sample();
  MeasuredCandidates();
  ScreenFrame screen{};
  for (auto _ : state) {
    ConvertPicture(*picture, screen);
    benchmark::DoNotOptimize(screen.data());
  }
}
BENCHMARK(BM_ConvertPicture)->Unit(benchmark::kMillisecond);

void BM_ReadBitmap(benchmark::State& state) {
  const std::string name = SampleDirectory() + "/m16m";
  auto picture = std::make_unique<ImagePlanes>();
  for (auto _ : state) {
    if (ReadBitmap(name, *picture).status != BitmapStatus::Loaded) state.SkipWithError("not loaded");
    benchmark::DoNotOptimize(picture->plane(0));
  }
}
BENCHMARK(BM_ReadBitmap)->Unit(benchmark::kMicrosecond);

// Runs `argv` in `directory` with standard input and output on /dev/null and
// no controlling terminal, so that the converter runs headless; gives the
// child's processor time, user and system, or -1 when it failed.
double ProcessorSeconds(const std::string& directory, const std::vector<const char*>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(120);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const std::vector<const char*> ConverterCommand = {CONVERTER_PATH, nullptr};
// The same job for img2txt: the 320x200 picture as 80x50 cells in 16 colours.
const std::vector<const char*> Img2txtCommand = {"img2txt", "-W",   "80",       "-H",   "50",
                                                 "-f",      "ansi", "m16m.bmp", nullptr};

bool Img2txtInstalled() {
  static const bool installed = ProcessorSeconds(SampleDirectory(), Img2txtCommand) >= 0;
  return installed;
}

// `converter </dev/null >/dev/null` in a directory with the sample. The
// time is the child's processor time.
void BM_WholeProcess(benchmark::State& state) {
  const std::string& directory = SampleDirectory();
  for (auto _ : state) {
    const double seconds = ProcessorSeconds(directory, ConverterCommand);
    if (seconds < 0) state.SkipWithError("converter failed");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_WholeProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

// The converter and img2txt in turn on the same picture; `ratio` is the
// converter's processor time over img2txt's, summed over the pairs (each
// run's time is counted in whole clock ticks, so one pair alone is coarse).
void BM_WholeProcessVsImg2txt(benchmark::State& state) {
  if (!Img2txtInstalled()) {
    state.SkipWithError("img2txt (caca-utils) is not installed: no comparison");
    return;
  }
  const std::string& directory = SampleDirectory();
  double converterTotal = 0, img2txtTotal = 0;
  for (auto _ : state) {
    const double converter = ProcessorSeconds(directory, ConverterCommand);
    const double img2txt = ProcessorSeconds(directory, Img2txtCommand);
    if (converter < 0 || img2txt < 0) state.SkipWithError("a command failed");
    converterTotal += converter;
    img2txtTotal += img2txt;
    state.SetIterationTime(converter);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["img2txt_ms"] = benchmark::Counter(img2txtTotal * 1e3 / runs);
  state.counters["ratio"] = benchmark::Counter(img2txtTotal > 0 ? converterTotal / img2txtTotal : 0);
}
BENCHMARK(BM_WholeProcessVsImg2txt)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
