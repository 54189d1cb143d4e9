// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

#include "fileops.h"
#include "runerror.h"
#include "virtual_host.h"

namespace {

struct FileOps : ::testing::Test {
  ScopedTempDir dir;
  void SetUp() override { FileOpenMode = OpenReadOnly; }
  void TearDown() override { FileOpenMode = OpenReadWrite; }
};

}  // namespace

TEST_F(FileOps, OpenFailuresGiveTheirDosNumbers) {
  std::filesystem::create_directory("adir");
  WriteBytes("plain", {1, 2, 3});
  struct Case {
    const char* name;
    std::uint16_t code;
  };
  for (const Case c : {Case{"missing.asc", 2}, Case{"nodir/film.asc", 3}, Case{"plain/film.asc", 3},
                       Case{"adir", 5}, Case{"", 2}}) {
    SCOPED_TRACE(c.name);
    DosFile file;
    BindFile(file, c.name);
    OpenFile(file);
    EXPECT_EQ(PendingIoError, c.code);
    EXPECT_FALSE(file.IsOpen());
  }
}

TEST(DosErrorMapping, HostErrorsMapToDosNumbers) {
  struct Case {
    int error;
    std::uint16_t code;
  };
  for (const Case c : {Case{ENOENT, 2}, Case{ENOTDIR, 3}, Case{ENAMETOOLONG, 3}, Case{EMFILE, 4},
                       Case{ENFILE, 4}, Case{EACCES, 5}, Case{EPERM, 5}, Case{EROFS, 5}, Case{EISDIR, 5}}) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(DosErrorFromErrno(c.error, "here.asc"), c.code);
  }
  EXPECT_EQ(DosErrorFromErrno(ENOENT, "no/such/dir/here.asc"), 3);
}

TEST_F(FileOps, NoFreeHandleIsFour) {
  WriteBytes("film.asc", {1});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int probe = ::dup(0);
  ASSERT_GE(probe, 0);
  ::close(probe);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(probe);  // every descriptor from here on is refused
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  DosFile file;
  BindFile(file, "film.asc");
  OpenFile(file);
  const std::uint16_t code = PendingIoError;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, 4);
}

TEST_F(FileOps, ReadOnlyModeOpensAFileThatCannotBeWritten) {
  WriteBytes("still.asc", std::vector<std::uint8_t>(8000, 7));
  std::filesystem::permissions("still.asc", std::filesystem::perms::owner_read);
  DosFile file;
  BindFile(file, "still.asc");
  OpenFile(file);
  ASSERT_EQ(PendingIoError, 0);
  EXPECT_EQ(FileSize(file), 8000u);
}

TEST_F(FileOps, ReadsCountBytesAndShortReadsAreOneHundred) {
  WriteBytes("f", std::vector<std::uint8_t>(12000, 9));
  DosFile file;
  BindFile(file, "f");
  OpenFile(file);
  std::vector<std::uint8_t> buffer(8000, 0);
  EXPECT_FALSE(EndOfFile(file));
  ReadBlock(file, buffer.data(), 8000);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_FALSE(EndOfFile(file));
  buffer.assign(8000, 0);
  ReadBlock(file, buffer.data(), 8000);
  EXPECT_EQ(PendingIoError, 100);
  EXPECT_EQ(buffer[3999], 9);  // the bytes that came are delivered all the same
  EXPECT_EQ(buffer[4000], 0);
  EXPECT_TRUE(EndOfFile(file));
  EXPECT_EQ(PendingIoError, 0);  // each operation starts afresh

  SetPosition(file, 11000);
  EXPECT_EQ(ReadBlockCounted(file, buffer.data(), 8000), 1000u);
  EXPECT_EQ(PendingIoError, 0);  // with a count taken a short read is no failure
  CloseFile(file);
  EXPECT_EQ(PendingIoError, 0);
}

TEST_F(FileOps, AFileThatIsNotOpenGivesTheNotOpenAnswers) {
  DosFile file;
  BindFile(file, "missing.asc");
  OpenFile(file);
  ASSERT_EQ(PendingIoError, 2);
  std::uint8_t byte = 0x5A;
  EXPECT_FALSE(EndOfFile(file));
  EXPECT_EQ(PendingIoError, 103);
  EXPECT_EQ(FileSize(file), 0u);
  EXPECT_EQ(PendingIoError, 103);
  EXPECT_EQ(ReadBlockCounted(file, &byte, 1), 0u);
  EXPECT_EQ(PendingIoError, 103);
  EXPECT_EQ(byte, 0x5A);
  WriteBlock(file, &byte, 1);
  EXPECT_EQ(PendingIoError, 103);
  CloseFile(file);
  EXPECT_EQ(PendingIoError, 103);
}

TEST_F(FileOps, CreateCutsAnExistingFileAndWritesThrough) {
  WriteBytes("out.asc", std::vector<std::uint8_t>(100, 1));
  DosFile file;
  BindFile(file, "out.asc");
  CreateFile(file);
  ASSERT_EQ(PendingIoError, 0);
  EXPECT_EQ(FileSize(file), 0u);
  const std::vector<std::uint8_t> bytes(8000, 3);
  WriteBlock(file, bytes.data(), 8000);
  EXPECT_EQ(PendingIoError, 0);
  CloseFile(file);
  EXPECT_EQ(std::filesystem::file_size("out.asc"), 8000u);
}

TEST_F(FileOps, AShortWriteIsOneHundredAndOne) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  DosFile file;
  BindFile(file, "/dev/full");
  FileOpenMode = OpenWriteOnly;
  OpenFile(file);
  ASSERT_EQ(PendingIoError, 0);
  const std::vector<std::uint8_t> bytes(8000, 3);
  WriteBlock(file, bytes.data(), 8000);
  EXPECT_EQ(PendingIoError, 101);
}

TEST(RunErrorStop, ReportHasTheFixedForm) {
  EXPECT_EQ(FormatRunError(2, 0x1A2B, 0x0042), "Runtime error 002 at 1A2B:0042.\r\n");
  EXPECT_EQ(FormatRunError(103, 0, 0xFFFF), "Runtime error 103 at 0000:FFFF.\r\n");
}

TEST(RunErrorStop, ChecksThePendingCodeAndReportsTheCallSite) {
  VirtualHost host;
  ScopedHost installed(host);
  ScopedRunErrorThrows throws;
  PendingIoError = 0;
  EXPECT_NO_THROW(CheckIo());
  PendingIoError = 5;
  try {
    CheckIo();
    FAIL() << "no stop";
  } catch (const RunErrorStop& stop) {
    EXPECT_EQ(stop.code, 5);
    EXPECT_TRUE(
        std::regex_match(stop.report, std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
        << stop.report;
    EXPECT_TRUE(host.shut_down);  // the screen is handed back before the end
  }
  PendingIoError = 0;
}

TEST(RunErrorStopDeathTest, ExitStatusIsTheCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static VirtualHost host;
        SetHost(&host);
        RunError(100);
      },
      ::testing::ExitedWithCode(100), "");
}

TEST_F(FileOps, ABareNameInARemovedDirectoryIsPathNotFound) {
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(dir.path() + "/gone");
  DosFile file;
  BindFile(file, "bmp1.asc");
  CreateFile(file);
  const std::uint16_t code = PendingIoError;
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(code, 3);
}
