// SPDX-License-Identifier: GPL-2.0-or-later
// The converter program itself, run in a temporary directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "conversion.h"
#include "glyphs.h"
#include "replace_file.h"
#include "sample.h"
#include "virtual_host.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

struct RunOptions {
  enum class Input { DevNull, Closed, Pipe } input = Input::DevNull;
  std::string inputBytes;        // with Pipe: written, then the pipe is closed
  bool keepInputOpen = false;    // with Pipe: left open until the run ends
  bool removeDirectory = false;  // the directory is gone when the program starts
  long fileSizeLimit = -1;
  // Called while the program runs, with its process id; a stdin kept open
  // is closed after it.
  std::function<void(pid_t)> during;
};

int StatusOf(int wait) { return WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + WTERMSIG(wait); }

// Runs the converter without a controlling terminal, so that it is headless.
Outcome RunConverterIn(const std::string& directory, const RunOptions& options = {}) {
  int out[2], err[2], in[2];
  EXPECT_EQ(::pipe(out), 0);
  EXPECT_EQ(::pipe(err), 0);
  EXPECT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    if (::chdir(directory.c_str()) != 0) ::_exit(120);
    if (options.removeDirectory && ::rmdir(directory.c_str()) != 0) ::_exit(121);
    if (options.fileSizeLimit >= 0) {
      ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then comes up short
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    switch (options.input) {
      case RunOptions::Input::DevNull: {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        break;
      }
      case RunOptions::Input::Closed:
        ::close(STDIN_FILENO);
        break;
      case RunOptions::Input::Pipe:
        ::dup2(in[0], STDIN_FILENO);
        break;
    }
    for (int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
      if (fd > STDERR_FILENO) ::close(fd);
    }
    ::execl(CONVERTER_PATH, "converter", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  if (options.input == RunOptions::Input::Pipe && !options.inputBytes.empty()) {
    EXPECT_EQ(::write(in[1], options.inputBytes.data(), options.inputBytes.size()),
              static_cast<ssize_t>(options.inputBytes.size()));
  }
  if (!options.keepInputOpen) ::close(in[1]);
  if (options.during) options.during(pid);
  if (options.keepInputOpen) ::close(in[1]);

  Outcome run;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
  }
  int wait = 0;
  ::waitpid(pid, &wait, 0);
  run.status = StatusOf(wait);
  return run;
}

std::vector<std::uint8_t> SampleFile() {
  auto picture = std::make_unique<ImagePlanes>();
  DrawSample(*picture);
  return BitmapFile24(*picture);
}

ScreenFrame SampleFrame() {
  auto picture = std::make_unique<ImagePlanes>();
  DrawSample(*picture);
  ScreenFrame frame{};
  ConvertPicture(*picture, frame);
  return frame;
}

std::vector<std::uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

std::vector<std::uint8_t> AsBytes(const ScreenFrame& frame) { return {frame.begin(), frame.end()}; }

TEST(ConverterProgram, ConvertsTheSampleAndListsTheGlyphs) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  WriteBytes("bmp1.asc", std::vector<std::uint8_t>(5, 'x'));
  ::chmod("bmp1.asc", 0640);

  const Outcome first = RunConverterIn(dir.path());
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, GlyphListing(MeasuredGlyphs()));
  EXPECT_EQ(first.err, "");
  const std::vector<std::uint8_t> frame = Contents("bmp1.asc");
  EXPECT_EQ(frame, AsBytes(SampleFrame()));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"m16m", "bmp1.asc"}));
  struct stat st {};
  ::stat("bmp1.asc", &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";

  const Outcome second = RunConverterIn(dir.path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(Contents("bmp1.asc"), frame);
}

// A run without a window never loads SDL: it would cost several times the
// conversion. Looked at while the converter waits for its line.
TEST(ConverterProgram, AHeadlessRunLoadsNoWindowLibrary) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(input[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::close(input[1]);
    ::execl(CONVERTER_PATH, "converter", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Contents("bmp1.asc").size() != FrameBytes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_EQ(::write(input[1], "\n", 1), 1);
  ::close(input[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(Contents("bmp1.asc").size(), FrameBytes);
  EXPECT_NE(mapped.find("converter"), std::string::npos) << "the maps were read while it ran";
  EXPECT_EQ(mapped.find("libSDL2"), std::string::npos);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ConverterProgram, TheEndOfInputEndsTheWait) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  const struct {
    const char* name;
    RunOptions::Input input;
    std::string bytes;
  } cases[] = {
      {"closed", RunOptions::Input::Closed, ""},
      {"/dev/null", RunOptions::Input::DevNull, ""},
      {"a line", RunOptions::Input::Pipe, "\n"},
      {"a line without its end", RunOptions::Input::Pipe, "go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.input = c.input;
    options.inputBytes = c.bytes;
    const Outcome run = RunConverterIn(dir.path(), options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(Contents("bmp1.asc").size(), FrameBytes);
  }
}

RunOptions DiskOf(long bytes) {
  RunOptions options;
  options.fileSizeLimit = bytes;
  return options;
}

TEST(ConverterProgram, FailuresKeepTheEarlierOutput) {
  const std::vector<std::uint8_t> earlier(8000, 'e');
  auto wide = SampleFile();
  wide[18] = 0x80;  // 640 wide
  wide[19] = 0x02;
  auto cut = SampleFile();
  cut.resize(cut.size() - 960);
  const struct {
    const char* name;
    std::function<void()> setUp;  // in the run's directory
    RunOptions options;
    int status;
    std::string err;
  } cases[] = {
      {"missing picture", [] {}, {}, 2, ""},
      {"refused picture", [&] { WriteBytes("m16m", wide); }, {}, 1, "m16m: width 640, not 320\n"},
      {"short 24-bit picture", [&] { WriteBytes("m16m", cut); }, {}, 100, ""},
      {"read-only output, found before the picture", [] { ::chmod("bmp1.asc", 0444); }, {}, 5, ""},
      {"output is a directory",
       [] {
         fs::remove("bmp1.asc");
         fs::create_directory("bmp1.asc");
       },
       {},
       5,
       ""},
      {"unwritable directory",
       [&] {
         WriteBytes("m16m", SampleFile());
         ::chmod(".", 0555);
       },
       {},
       5,
       ""},
      {"disk full", [&] { WriteBytes("m16m", SampleFile()); }, DiskOf(4096), 101, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteBytes("bmp1.asc", earlier);
    c.setUp();
    const std::set<std::string> before = Names(dir.path());
    const Outcome run = RunConverterIn(dir.path(), c.options);
    ::chmod(".", 0755);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    if (c.status > 1) {
      char report[32];
      std::snprintf(report, sizeof report, "Runtime error %03d at ", c.status);
      const std::size_t at = run.out.rfind("Runtime error ");
      ASSERT_NE(at, std::string::npos) << run.out;
      EXPECT_EQ(run.out.substr(at, 21), report);
      EXPECT_EQ(run.out.size() - at, 33u) << "the report ends the output";
    } else {
      EXPECT_EQ(run.out, "") << "nothing was shown";
    }
    EXPECT_EQ(Names(dir.path()), before) << "no temporary left behind";
    if (fs::is_regular_file("bmp1.asc")) {
      EXPECT_EQ(Contents("bmp1.asc"), earlier);
    }
  }
}

TEST(ConverterProgram, AMissingDirectoryIsPathNotFound) {
  ScopedTempDir dir;
  fs::create_directory("gone");
  RunOptions options;
  options.removeDirectory = true;
  const Outcome run = RunConverterIn((fs::path(dir.path()) / "gone").string(), options);
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out.substr(0, 21), "Runtime error 003 at ");
}

TEST(ConverterProgram, InterruptEndsWithStatus255) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  RunOptions options;
  options.input = RunOptions::Input::Pipe;
  options.keepInputOpen = true;
  options.during = [](pid_t pid) {
    // Wait (boundedly) until the frame is stored and the line awaited.
    for (int i = 0; i < 2000 && !fs::exists("bmp1.asc"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGINT);
  };
  const Outcome run = RunConverterIn(dir.path(), options);
  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(Contents("bmp1.asc"), AsBytes(SampleFrame()));
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"m16m", "bmp1.asc"}));
}

TEST(ConverterProgram, RunsAtATerminalAndEndsOnEnter) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  int master = -1;
  winsize size{50, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(CONVERTER_PATH, "converter", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Enter, again and again until the program ends: the display may set the
  // terminal's mode afresh and drop what was typed before.
  std::string shown;
  int wait = 0;
  for (int i = 0; i < 3000; ++i) {
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 10) > 0) {
      char buffer[4096];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(got));
    }
    if (::waitpid(pid, &wait, WNOHANG) == pid) break;
    if (i % 10 == 0) (void)!::write(master, "\r", 1);
  }
  ::close(master);
  ASSERT_TRUE(WIFEXITED(wait));
  EXPECT_EQ(WEXITSTATUS(wait), 0);
  EXPECT_EQ(Contents("bmp1.asc"), AsBytes(SampleFrame()));
  EXPECT_FALSE(shown.empty()) << "the terminal was shown something";
}

}  // namespace

namespace {

mode_t ModeOf(const char* path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path, &st), 0) << path;
  return st.st_mode;
}

// A process id that no process has: a child that has ended.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ConverterProgram, WritesThroughLinksAndIntoDevices) {
  const std::vector<std::uint8_t> frame = AsBytes(SampleFrame());
  std::vector<std::uint8_t> fromFifo;
  std::thread reader;
  const struct {
    const char* name;
    std::function<void()> setUp;
    std::function<void()> check;
  } cases[] = {
      {"a link to a file: the file is replaced, keeping its mode, and the link stays",
       [] {
         fs::create_directory("frames");
         WriteBytes("frames/kept.asc", {'o', 'l', 'd'});
         ::chmod("frames/kept.asc", 0640);
         fs::create_symlink("frames/kept.asc", "bmp1.asc");
       },
       [&] {
         EXPECT_TRUE(S_ISLNK(ModeOf("bmp1.asc")));
         EXPECT_EQ(Contents("frames/kept.asc"), frame);
         EXPECT_EQ(ModeOf("frames/kept.asc") & 0777, 0640u);
         EXPECT_EQ(Names("frames"), std::set<std::string>{"kept.asc"});
       }},
      {"a dangling link: its target is made", [] { fs::create_symlink("made.asc", "bmp1.asc"); },
       [&] {
         EXPECT_TRUE(S_ISLNK(ModeOf("bmp1.asc")));
         EXPECT_EQ(Contents("made.asc"), frame);
       }},
      {"a link to /dev/null: written to, never replaced", [] { fs::create_symlink("/dev/null", "bmp1.asc"); },
       [] { EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null"))); }},
      {"a FIFO: written to, never replaced",
       [&] {
         ASSERT_EQ(::mkfifo("bmp1.asc", 0600), 0);
         reader = std::thread([&] { fromFifo = Contents("bmp1.asc"); });
       },
       [&] {
         reader.join();
         EXPECT_EQ(fromFifo, frame);
         EXPECT_TRUE(S_ISFIFO(ModeOf("bmp1.asc")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteBytes("m16m", SampleFile());
    c.setUp();
    const std::set<std::string> before = Names(dir.path());
    const Outcome run = RunConverterIn(dir.path());
    EXPECT_EQ(run.status, 0) << run.out;
    std::set<std::string> after = before;
    if (fs::exists("made.asc")) after.insert("made.asc");
    EXPECT_EQ(Names(dir.path()), after) << "no temporary left behind";
    c.check();
  }
}

// However a run ends, even by SIGKILL, the next run leaves no temporary:
// it removes those of writers that are gone, and none of its own stays.
TEST(ConverterProgram, KilledRunsLeaveNoTemporaryAfterTheNextRun) {
  ScopedTempDir dir;
  WriteBytes("m16m", SampleFile());
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(RunConverterIn(dir.path()).status, 0);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  // One as a kill between naming the temporary and renaming it leaves it.
  WriteBytes(".bmp1.asc." + std::to_string(DeadPid()) + ".AbCdEf", std::vector<std::uint8_t>(8000, 'x'));

  std::mt19937 random(9);
  std::uniform_int_distribution<long> delay(0, runTime.count() * 3 / 2);
  for (int kill = 0; kill < 30; ++kill) {
    RunOptions options;
    options.during = [&](pid_t pid) {
      std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
      ::kill(pid, SIGKILL);
    };
    RunConverterIn(dir.path(), options);
    for (const std::string& name : Names(dir.path()))
      EXPECT_FALSE(name.ends_with(".asc") && name != "bmp1.asc")
          << name << ": a temporary the show would take";
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(StaleTemporarySeconds * 1000 + 200));
  const Outcome clean = RunConverterIn(dir.path());
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"m16m", "bmp1.asc"}));
  EXPECT_EQ(Contents("bmp1.asc"), AsBytes(SampleFrame()));
}

}  // namespace
