// SPDX-License-Identifier: GPL-2.0-or-later
// The safe writer, in process: both ways of making the temporary (unnamed
// and named), every kind of target, failures as values, stale temporaries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "replace_file.h"
#include "virtual_host.h"

namespace fs = std::filesystem;

namespace {

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> Names() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) names.insert(entry.path().filename().string());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

mode_t Umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// A process id that no process has: a child that has ended.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

const ReplaceOptions Unnamed{true};
const ReplaceOptions Named{false};

TEST(ReplaceFile, ReplacesEveryKindOfTargetAndLeavesNoTemporary) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string given;    // the path handed to the writer
    std::string written;  // where the bytes must end up
    std::function<void()> check;
  };
  std::string fromFifo;
  std::thread reader;
  const std::vector<Case> cases{
      {"a new file gets the umask's mode", [] {}, "new.asc", "new.asc",
       [] { EXPECT_EQ(ModeOf("new.asc") & 07777, 0666 & ~Umask()); }},
      {"an existing file keeps its mode",
       [] {
         WriteText("old.asc", "old");
         ::chmod("old.asc", 0604);
       },
       "old.asc", "old.asc", [] { EXPECT_EQ(ModeOf("old.asc") & 07777, 0604u); }},
      {"a link is written through and stays",
       [] {
         fs::create_directory("sub");
         WriteText("sub/target.asc", "old");
         fs::create_symlink("sub/target.asc", "link.asc");
       },
       "link.asc", "sub/target.asc",
       [] {
         EXPECT_TRUE(S_ISLNK(ModeOf("link.asc")));
         EXPECT_EQ(fs::read_symlink("link.asc"), "sub/target.asc");
         EXPECT_EQ(Names(), (std::set<std::string>{"link.asc", "sub"}));
       }},
      {"a dangling chain of links creates the file at its end",
       [] {
         fs::create_symlink("second.asc", "first.asc");
         fs::create_symlink("made.asc", "second.asc");
       },
       "first.asc", "made.asc",
       [] {
         EXPECT_TRUE(S_ISLNK(ModeOf("first.asc")));
         EXPECT_TRUE(S_ISLNK(ModeOf("second.asc")));
         EXPECT_TRUE(S_ISREG(ModeOf("made.asc")));
       }},
      {"a FIFO is written to, not replaced",
       [&] {
         ASSERT_EQ(::mkfifo("pipe.asc", 0600), 0);
         reader = std::thread([&] { fromFifo = Contents("pipe.asc"); });
       },
       "pipe.asc", "",
       [&] {
         reader.join();
         EXPECT_EQ(fromFifo, "frame bytes");
         EXPECT_TRUE(S_ISFIFO(ModeOf("pipe.asc")));
       }},
      {"a character device is written to, not replaced", [] {}, "/dev/null", "",
       [] { EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null"))); }},
  };
  for (const ReplaceOptions& options : {Unnamed, Named}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (options.unnamed ? ", unnamed" : ", named"));
      ScopedTempDir dir;
      c.setUp();
      const std::set<std::string> before = Names();
      ReplaceFile file;
      ASSERT_FALSE(file.Open(c.given, options));
      EXPECT_EQ(file.Replaces(), !c.written.empty());
      ASSERT_FALSE(file.Write("frame bytes", 11));
      ASSERT_FALSE(file.Commit());
      if (!c.written.empty()) {
        EXPECT_EQ(Contents(c.written), "frame bytes");
      }
      std::set<std::string> after = before;
      if (!c.written.empty() && c.written.find('/') == std::string::npos) after.insert(c.written);
      EXPECT_EQ(Names(), after) << "no temporary left";
      c.check();
    }
  }
}

TEST(ReplaceFile, TheOldFileStaysUntilCommitAndNothingIsLeftWithout) {
  for (const ReplaceOptions& options : {Unnamed, Named}) {
    SCOPED_TRACE(options.unnamed ? "unnamed" : "named");
    for (const bool bySignalEnd : {false, true}) {
      ScopedTempDir dir;
      WriteText("out.asc", "old");
      ReplaceFile file;
      ASSERT_FALSE(file.Open("out.asc", options));
      ASSERT_FALSE(file.Write("new", 3));
      EXPECT_EQ(Contents("out.asc"), "old");
      std::set<std::string> names = Names();
      if (options.unnamed) {
        EXPECT_EQ(names.size(), 1u) << "an unnamed temporary has no name";
      } else {
        ASSERT_EQ(names.size(), 2u);
        const std::string prefix = TemporaryPrefix("out.asc", ::getpid());
        EXPECT_TRUE(names.begin()->starts_with(prefix)) << *names.begin();
        EXPECT_EQ(names.begin()->size(), prefix.size() + 6);
      }
      // The run-time error stop and the interrupt end skip destructors.
      if (bySignalEnd) {
        RemovePendingTemporary();
      } else {
        file.Discard();
      }
      EXPECT_EQ(Names(), std::set<std::string>{"out.asc"});
      EXPECT_EQ(Contents("out.asc"), "old");
    }
  }
}

// What the writer asks of the system to name its file, in order.
std::vector<std::string>* namingCalls = nullptr;
int RecordSync(int fd) {
  namingCalls->push_back("sync");
  return ::fsync(fd);
}
int RecordLink(int fromDir, const char* from, int toDir, const char* to, int flags) {
  namingCalls->push_back(std::string("link ") +
                         (fs::path(to).filename() == "out.asc" ? "target" : "temporary"));
  return ::linkat(fromDir, from, toDir, to, flags);
}
int RecordRename(const char* from, const char* to) {
  namingCalls->push_back(std::string("rename ") +
                         (fs::path(to).filename() == "out.asc" ? "target" : "other"));
  return ::rename(from, to);
}

// The bytes are on the disk before the file takes the target's name, in
// both ways of making the temporary, over an old file or none.
TEST(ReplaceFile, SyncsBeforeTheNameIsTaken) {
  std::vector<std::string> calls;
  namingCalls = &calls;
  const NamingCalls system = UseNamingCalls({RecordSync, RecordLink, RecordRename});
  for (const ReplaceOptions& options : {Unnamed, Named})
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(std::string(options.unnamed ? "unnamed" : "named") + (existing ? ", over a file" : ""));
      ScopedTempDir dir;
      if (existing) WriteText("out.asc", "old");
      calls.clear();
      ReplaceFile file;
      ASSERT_FALSE(file.Open("out.asc", options));
      ASSERT_FALSE(file.Write("new", 3));
      EXPECT_TRUE(calls.empty());
      ASSERT_FALSE(file.Commit());
      EXPECT_EQ(Contents("out.asc"), "new");
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), "sync");
      EXPECT_EQ(std::count(calls.begin(), calls.end(), "sync"), 1);
      EXPECT_TRUE(calls.back() == "link target" || calls.back() == "rename target") << calls.back();
    }
  UseNamingCalls(system);
  namingCalls = nullptr;
}

TEST(ReplaceFile, FailuresComeBackAsValues) {
  ScopedTempDir dir;
  fs::create_directory("folder");
  ReplaceFile file;
  WriteFailure f = file.Open("folder");
  EXPECT_EQ(f.error, EISDIR);
  EXPECT_EQ(f.step, WriteFailure::Step::Open);
  f = file.Open("missing/out.asc");
  EXPECT_EQ(f.error, ENOENT);
  EXPECT_EQ(f.step, WriteFailure::Step::Create);
  ASSERT_FALSE(file.Open("/dev/full"));
  f = file.Write("x", 1);
  EXPECT_EQ(f.error, ENOSPC);
  EXPECT_EQ(f.step, WriteFailure::Step::Write);
  ASSERT_FALSE(file.Open("/dev/null"));
  ASSERT_FALSE(file.Write("xy", 2));
  EXPECT_EQ(file.Truncate(1).error, ESPIPE) << "a device cannot be cut";
  file.Discard();
  EXPECT_EQ(Names(), std::set<std::string>{"folder"});
}

TEST(ReplaceFile, OpeningRemovesTheTemporariesOfWritersThatAreGone) {
  ScopedTempDir dir;
  const pid_t dead = DeadPid();
  const std::string deadOld = TemporaryPrefix("out.asc", dead) + "AbCdEf";
  const std::string alive = TemporaryPrefix("out.asc", ::getppid()) + "AbCdEf";
  const std::string otherOutput = TemporaryPrefix("other.asc", dead) + "AbCdEf";
  const std::string notOurs = "out.asc." + std::to_string(dead) + ".AbCdEf";  // no leading dot
  // The user's own files that look like temporaries but are none this program makes.
  long pidMax = 0;
  std::ifstream("/proc/sys/kernel/pid_max") >> pidMax;
  ASSERT_GT(pidMax, 0);
  const std::string users[] = {
      ".out.asc." + std::to_string(pidMax + 1) + ".zzzzzz",  // no such pid
      ".out.asc.00" + std::to_string(dead) + ".old123",      // not as a pid is written
      ".out.asc." + std::to_string(dead) + ".v2-fin",        // not the suffix's letters
      ".out.asc." + std::to_string(dead) + ".draft!",
      ".out.asc." + std::to_string(dead) + ".AbCdEfG",  // too long a suffix
  };
  // Named as one, but another user's; one with a second name; one whose
  // writer holds its lock from where its pid means nothing (another pid
  // namespace).
  const std::string othersUser = TemporaryPrefix("out.asc", dead) + "Others";
  const std::string linked = TemporaryPrefix("out.asc", dead) + "Linked";
  const std::string held = TemporaryPrefix("out.asc", dead) + "InUse0";
  for (const std::string& name : {deadOld, alive, otherOutput, notOurs, othersUser, linked, held})
    WriteText(name, "stale");
  for (const std::string& name : users) WriteText(name, "mine");
  ASSERT_EQ(::chown(othersUser.c_str(), ::geteuid() + 1, ::getegid()), 0);
  ASSERT_EQ(::link(linked.c_str(), "keep.asc"), 0);
  const int writer = ::open(held.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &lock), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(StaleTemporarySeconds * 1000 + 200));
  // Just named: its writer may not hold the lock yet.
  const std::string deadYoung = TemporaryPrefix("out.asc", dead) + "GhIjKl";
  WriteText(deadYoung, "young");

  ReplaceFile file;
  ASSERT_FALSE(file.Open("out.asc"));
  file.Discard();
  ::close(writer);
  std::set<std::string> kept{alive, otherOutput, notOurs, deadYoung, othersUser, linked, "keep.asc", held};
  kept.insert(std::begin(users), std::end(users));
  EXPECT_EQ(Names(), kept);
}

TEST(ReplaceFile, ANameAsLongAsTheSystemTakesIsReplacedAgainAndAgain) {
  ScopedTempDir dir;
  // Names of 241 to 255 bytes left no room for ".NAME.PID.XXXXXX".
  for (const std::size_t length : {240u, 241u, 250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    // Unnamed, then named, as on file systems without unnamed files.
    for (const bool unnamed : {true, true, false, false}) {
      const std::string text = unnamed ? "unnamed" : "named";
      ReplaceFile file;
      ASSERT_FALSE(file.Open(name, {.unnamed = unnamed}));
      ASSERT_FALSE(file.Write(text.data(), text.size()));
      ASSERT_FALSE(file.Commit());
      EXPECT_EQ(Contents(name), text);
    }
    ::unlink(name.c_str());
  }
  // Two long names that start alike keep their temporaries apart.
  EXPECT_NE(TemporaryPrefix(std::string(250, 'n') + "a", 1), TemporaryPrefix(std::string(250, 'n') + "b", 1));
  EXPECT_LE(TemporaryPrefix(std::string(255, 'n'), 4194304).size() + 6, std::size_t{NAME_MAX});
}

}  // namespace
