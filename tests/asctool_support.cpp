// SPDX-License-Identifier: GPL-2.0-or-later
#include "asctool_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& directory) {
  return RunProgramWithInput(program, args, "/dev/null", directory);
}

ToolRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                            const std::string& input, const std::string& directory) {
  ToolRun run;
  char outName[] = "/tmp/asctool-test-out.XXXXXX";
  char errName[] = "/tmp/asctool-test-err.XXXXXX";
  const int outFd = mkstemp(outName);
  const int errFd = mkstemp(errName);
  if (outFd < 0 || errFd < 0) return run;
  std::vector<std::string> argStrings{program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Headless, whatever session the tests run in.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("TEXTPIC_DISPLAY");
    const int in = open(input.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  close(outFd);
  close(errFd);
  run.out = Slurp(outName);
  run.err = Slurp(errName);
  unlink(outName);
  unlink(errName);
  return run;
}

ToolRun RunAsctool(const std::vector<std::string>& args, const std::string& directory) {
  return RunProgram(AsctoolBinary, args, directory);
}

bool Ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> all{"-nostdin", "-v", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = RunProgram(FFMPEG_BINARY, all);
  return run.status == 0;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  const std::string s = Slurp(path);
  return {s.begin(), s.end()};
}

ScreenFrame FrameFromBytes(const std::vector<std::uint8_t>& bytes, std::size_t k) {
  ScreenFrame frame{};
  if (bytes.size() >= (k + 1) * FrameBytes)
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(k * FrameBytes), FrameBytes, frame.begin());
  return frame;
}

ScreenFrame PatternFrame(unsigned seed) {
  ScreenFrame frame{};
  for (std::size_t cell = 0; cell < FrameBytes / 2; ++cell) {
    frame[2 * cell] = static_cast<std::uint8_t>(cell + seed);
    frame[2 * cell + 1] = static_cast<std::uint8_t>(cell * 7 + cell / 256 + seed * 3);
  }
  return frame;
}

std::vector<std::string> HiddenFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".")) names.push_back(name);
  }
  return names;
}
