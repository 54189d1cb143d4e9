// SPDX-License-Identifier: GPL-2.0-or-later
// Processor time of the real player holding a still in a pseudo-terminal:
// the wait for a key must sleep, not spin.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::string MakeStill() {
  std::string dir = "/tmp/textpic-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  std::ofstream out(dir + "/still.asc", std::ios::binary);
  for (int i = 0; i < 4000; ++i) out.put(static_cast<char>('A' + i % 26)).put(static_cast<char>(i % 256));
  return dir + "/still.asc";
}

void Drain(int master, std::chrono::steady_clock::time_point until) {
  char buffer[16384];
  for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left) + 1) > 0 && ::read(master, buffer, sizeof buffer) <= 0) return;
  }
}

void BM_StillHeldInTerminal(benchmark::State& state) {
  const std::string still = MakeStill();
  const double holdSeconds = static_cast<double>(state.range(0));
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    winsize size{60, 100, 0, 0};
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      ::execl(PLAYER_BINARY, PLAYER_BINARY, still.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    Drain(master, start + std::chrono::seconds(static_cast<int>(holdSeconds)));
    if (::write(master, "q", 1) != 1) state.SkipWithError("no key");
    Drain(master, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(master);
    cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_ms"] = cpu * 1000;
  state.counters["cpu_percent_of_core"] = 100 * cpu / wall;
}
BENCHMARK(BM_StillHeldInTerminal)->Arg(3)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
