// converter_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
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
    std::FILE* out = std::fopen((path + "/m16m").c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    std::fclose(out);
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
        for (int c = 0; c < 3; ++c) cells[static_cast<std::size_t>(cell)].value[c][i][j] = picture->plane(c)[at];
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
    ->Arg(static_cast<int>(DistanceKernel::Wide));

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

// `converter </dev/null >/dev/null` in a directory with the sample, without a
// controlling terminal so that it runs headless. The time is the child's
// processor time, user and system.
void BM_WholeProcess(benchmark::State& state) {
  const std::string& directory = SampleDirectory();
  double wallTotal = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setsid();
      if (::chdir(directory.c_str()) != 0) ::_exit(120);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::execl(CONVERTER_PATH, "converter", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    wallTotal += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("converter failed");
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
  }
  state.counters["wall_ms"] =
      benchmark::Counter(wallTotal * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_WholeProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
