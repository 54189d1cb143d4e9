// SPDX-License-Identifier: GPL-2.0-or-later
// asctool with whatever a user hands it: outputs that are inputs, links,
// devices, pipes and "-"; inputs that are pictures, videos, devices or
// streams; bad numbers and words; names with control characters; memory.
// One table of cases, each with the small fixture it makes itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "asctool_support.h"
#include "replace_file.h"
#include "virtual_host.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool leaves behind. The status is the exit code, or 128 plus the signal
// number when a signal ended the run, so a crash by SIGSEGV (11) reads 139; -1 only stands until
// RunTool has waited for the process. Both streams are kept whole, because the cases compare
// complete messages and binary output.
struct ToolOutcome {
  int status = -1;
  std::string out, err;
  long maxRssKb = 0;
};

// Reads until end of file, in binary so that no byte is altered. A file that cannot be opened
// gives an empty string, not an error, so a missing output shows up as a failed comparison. On a
// FIFO the open blocks until a writer comes and the read ends when the last writer closes, which
// is what ReadFifo builds on.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Under AddressSanitizer freed memory is held back in quarantine, so a
// program's peak says nothing of what it keeps.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool PeaksTellWhatIsKept = false;
#else
// Switches off only the memory comparison in EveryCase; the same cases still run and have their
// status, messages and output checked.
constexpr bool PeaksTellWhatIsKept = true;
#endif

// Runs asctool in the current directory, standard input from `input`,
// with the peak memory of the process.
ToolOutcome RunTool(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  ToolOutcome run;
  // The streams go to files instead of pipes because the parent reads them only after the process
  // has ended. A pipe holds a limited amount, so a tool writing a large GIF or film to "-" would
  // block on it while the parent waits for the tool.
  char outName[] = "/tmp/asctool-safety-out.XXXXXX";
  char errName[] = "/tmp/asctool-safety-err.XXXXXX";
  const int outFd = ::mkstemp(outName);
  const int errFd = ::mkstemp(errName);
  // Only the name is wanted here, so the descriptor is closed at once; the program run in front of
  // asctool gets the name as its first argument and leaves the peak there. When the text is read
  // back, a "0" put before it makes an empty file count as 0, where std::stol would throw on an
  // empty string.
  char peakName[] = "/tmp/asctool-safety-peak.XXXXXX";
  ::close(::mkstemp(peakName));
  std::vector<std::string> all{PEAK_MEMORY_BINARY, peakName, AsctoolBinary};
  all.insert(all.end(), args.begin(), args.end());
  // These pointers lead into the strings of `all`, which must not grow or change from here to the
  // exec. The list is built before the fork because a reader or feeder thread may be running in
  // this process: the child of a threaded process may only make async-signal-safe calls, and
  // allocating memory is not one of them.
  std::vector<char*> argv;
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened in the child, not in the parent: when the input is a FIFO this open waits for the
    // feeding thread, and the tool then starts with its standard input already connected.
    const int in = ::open(input.c_str(), O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // wait4 blocks until the process has ended, so the output files are complete before they are
  // read below.
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The tool's own peak, not that of this process it was forked from.
  run.maxRssKb = std::stol("0" + Slurp(peakName));
  ::unlink(peakName);
  ::close(outFd);
  ::close(errFd);
  // Read by name through a fresh stream, since the descriptors from mkstemp share their file
  // offset with the child and stand at the end of what it wrote.
  run.out = Slurp(outName);
  run.err = Slurp(errName);
  ::unlink(outName);
  ::unlink(errName);
  return run;
}

// Turns frame bytes into the string form that FeedFifo sends, zero bytes included, as the length
// comes from the iterators and not from a terminator.
std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Uses lstat, so a symbolic link reports itself and not its target; the link cases need that to
// tell a link written through from one replaced by a regular file. If the call fails the test is
// marked failed and the mode returned is 0, which matches no file type.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Makes a one-frame test pattern whose format ffmpeg picks from the extension, so the same helper
// serves PNG, JPEG, GIF, BMP and TIFF. As in the other helpers here, a failed ASSERT leaves only
// the helper itself: the case goes on, with the failure recorded.
void Picture(const std::string& name, const std::string& size = "64x40") {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1", name})) << name;
}

// Ten frames, one second at 10 a second, with the container taken from the extension. The codec is
// fixed, so the .mp4, .mkv, .avi and .mov cases differ in their container alone.
void Video(const std::string& name) {
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=1:size=64x40:rate=10", "-c:v", "mpeg4", name}))
      << name;
}

// The temporary stream creates an empty file and closes it at the end of the statement; growing it
// afterwards leaves a hole that reads as zeros. A 2 GiB film thus takes next to no disk space or
// time to make.
void SparseFilm(const std::string& name, std::uint64_t size) {
  std::ofstream{name};
  fs::resize_file(name, size);
}

// The two frames are made from different patterns, so output drawn from the wrong frame does not
// pass for the right one.
void Film(const std::string& name) { WriteBytes(name, FilmBytes({PatternFrame(1), PatternFrame(2)})); }

// Reads a FIFO or a socket on a thread while the tool writes to it.
struct Reader {
  // Must be joined before the Reader is destroyed or given another thread, since std::thread ends
  // the whole program when a joinable thread is destroyed or assigned over.
  std::thread thread;
  // Filled by the thread without a lock, so it may be read only after Join has returned.
  std::string got;
  // May be called again after the thread is done: a check joins before it looks at `got`, and the
  // loop in EveryCase joins once more for cases that did not.
  void Join() {
    if (thread.joinable()) thread.join();
  }
  // The destructor's body runs before the members are destroyed, so the thread is finished while
  // `got` still exists.
  ~Reader() { Join(); }
};

// The FIFO is made before the thread starts, so it is there when the tool looks for it. The thread
// then waits in open until the tool opens the other end, and ends when the tool closes it. A case
// using this must therefore have the tool open the FIFO, or Join goes on waiting.
void ReadFifo(Reader& reader, const std::string& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // One Reader serves all the cases in turn, so what an earlier case received is dropped first.
  reader.got.clear();
  reader.thread = std::thread([&reader, path] { reader.got = Slurp(path); });
}

// Feeds a FIFO on a thread while the tool reads it.
void FeedFifo(Reader& feeder, const std::string& path, std::string bytes) {
  // The thread gets its own copy of the path and takes over the bytes, so nothing it uses belongs
  // to the caller's stack. Its open waits until the tool, or the child that sets up the tool's
  // standard input, opens the FIFO to read; closing the stream then gives the reader its end of
  // file. `got` stays unused.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  feeder.thread =
      std::thread([path, bytes = std::move(bytes)] { std::ofstream(path, std::ios::binary) << bytes; });
}

// Binding and listening happen on the calling thread, before the tool is started. A connection
// made before the thread reaches accept then waits in the queue instead of being refused. The
// thread takes one connection, reads until the peer closes it, and closes both descriptors.
void ListenOn(Reader& reader, const std::string& path) {
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array and snprintf cuts off what does not fit, so the path should be
  // short; the case passes the relative name "sock". Closing the server leaves the socket's name
  // in the directory, and the check can still look at its type.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  reader.got.clear();
  reader.thread = std::thread([&reader, server] {
    const int client = ::accept(server, nullptr, nullptr);
    char buffer[4096];
    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;)
      reader.got.append(buffer, static_cast<std::size_t>(n));
    ::close(client);
    ::close(server);
  });
}

// Gives the number of a process that has ended. Waiting for it matters: until it is reaped, an
// ended child still holds its number and kill(pid, 0) would still find it.
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// The bytes the tool writes for `args` with OUT as a regular file.
std::string Reference(std::vector<std::string> args) {
  // Only an argument that is exactly "-" is replaced, so options such as "--frame" pass untouched.
  // An input given as "-" would be replaced too, so callers name their input file.
  for (auto& a : args)
    if (a == "-") a = "reference.out";
  // Runs in the case's directory and needs the fixture's inputs to be still there. The result is
  // removed after reading, so that the next call starts with no such output.
  const ToolOutcome run = RunTool(args);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string bytes = Slurp("reference.out");
  fs::remove("reference.out");
  return bytes;
}

// One row of the table, filled in by position, so the order of the fields matters. The last four
// have defaults; a row that sets `input` or `boundedMemory` must also write out those before it,
// which is why some rows carry an empty check.
struct Case {
  std::string name;
  std::function<void()> setUp;  // in the case's own directory
  std::vector<std::string> args;
  // In the table 0 is success, 1 a job refused or failed, and 2 a command line that is itself
  // wrong, such as an unknown option or a number out of range.
  int status;
  std::string err;  // the whole of standard error
  // Runs after the common comparisons and still in the case's directory, so it may run the tool
  // again to make something to compare with.
  std::function<void(const ToolOutcome&)> check = [](const ToolOutcome&) {};
  std::string input = "/dev/null";
  bool boundedMemory = false;  // peak memory checked
};

// Both names appear as typed on the command line, not resolved: an output given as "./p.png" is
// reported as "./p.png" although the file is p.png.
std::string SameFile(const std::string& out, const std::string& in) {
  return "asctool: " + out + ": the same file as the input " + in + ", not overwritten\n";
}
// This and the next texts are the ends of messages; a case puts "asctool: " and the input's name
// in front.
const std::string AsPicture = ": a picture, not a frame file (asctool convert makes one)\n";
const std::string AsVideo = ": a video, not a frame file (asctool film makes one)\n";
const std::string Usage = " (see asctool --help)\n";
// The limits agree with each other: 8 h 11 min 27 s is 29487 s, and 536870 frames over 29487 s is
// about 18.2 a second. At 8000 bytes a frame that many frames come to 4294960000 bytes, and one
// more would pass 2^32.
const std::string TooLong =
    ": longer than a film holds (536870 frames, 8 h 11 min 27 s); --start and --duration take a part\n";

// A small FFV1 video whose container says its frames are 8200x8200: the
// decoder takes the size from there.
void VideoClaimingAHugeFrame(const std::string& name) {
  // The real side is 256 because that value needs two bytes in the container. A side below 256
  // would be stored in one byte, leaving no room to write 8200 over it.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=256x256:rate=10", "-frames:v", "3", "-c:v", "ffv1",
                      "-level", "1", "-pix_fmt", "yuv420p", name}));
  std::vector<std::uint8_t> bytes = ReadFileBytes(name);
  for (const std::uint8_t id : {0xB0, 0xBA}) {  // PixelWidth, PixelHeight: 2 bytes, 256
    // The element as Matroska stores it: its ID, 0x82 for a content of two bytes, then 0x0100,
    // which is 256. The first match in the file is taken as the header's.
    const std::uint8_t was[] = {id, 0x82, 0x01, 0x00};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(was), std::end(was));
    ASSERT_NE(at, bytes.end());
    // 0x2008 is 8200, and 8200 x 8200 = 67240000 lies just above the limit of 67108864 (8192 x
    // 8192). Writing over the two bytes in place keeps each length and offset in the container
    // valid.
    at[2] = 0x20, at[3] = 0x08;  // 8200
  }
  WriteBytes(name, bytes);
}

// A 24-bit BMP of 9000x9000 pixels, all black (a sparse file).
void LargeBmp(const std::string& name) {
  // 9000 x 9000 is 81000000 pixels, past the limit of 67108864, and 243000000 bytes of data, which
  // still fits 32 bits. A row is 27000 bytes, a multiple of four, so the format asks for no
  // padding and Data is exact.
  constexpr std::uint32_t Side = 9000, Data = Side * Side * 3;
  std::vector<std::uint8_t> header{'B', 'M'};
  // Writes the low byte first, as BMP does: put(54, 4) gives 36 00 00 00 in hexadecimal.
  const auto put = [&header](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // With the two letters above, this is the 14-byte file header: the file's size, a reserved zero
  // and the offset of the pixels. The next two lines are the 40-byte information header, hence 54
  // in all. Adding a field would mean changing that sum.
  put(54 + Data, 4), put(0, 4), put(54, 4);
  put(40, 4), put(Side, 4), put(Side, 4), put(1, 2), put(24, 2), put(0, 4), put(Data, 4);
  put(2835, 4), put(2835, 4), put(0, 4), put(0, 4);
  WriteBytes(name, header);
  // Growing the file supplies the pixels as a hole of zeros, so the size in the header is true and
  // 243 MB are never written.
  fs::resize_file(name, 54 + Data);
}

// A grey (or RGB) PNG of `width` x `height` pixels, all black: a few
// hundred KB for any shape, deflated as it is made.
void BlackPng(const std::string& name, std::uint32_t width, std::uint32_t height, bool rgb = false) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // A chunk is the data's length, the type, the data and a CRC. The length leaves out the four
  // type bytes while the CRC covers them, which is why type and data are first joined in `body`.
  const auto chunk = [&out](const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    // High byte first, as PNG wants it, the reverse of the order in LargeBmp.
    const auto put = [&out](std::uint32_t v) {
      for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put(static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), body.begin(), body.end());
    put(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  // Width, height and the five bytes added below make the 13 bytes that IHDR must have.
  std::vector<std::uint8_t> header;
  for (const std::uint32_t v : {width, height})
    for (int i = 3; i >= 0; --i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  header.insert(header.end(),
                {8, static_cast<std::uint8_t>(rgb ? 2 : 0), 0, 0, 0});  // 8-bit grey or RGB, not interlaced
  chunk("IHDR", header);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 9), Z_OK);
  // A block of zeros to feed from, at most 1 MiB and one byte, however wide the picture. A PNG row
  // is a filter byte and then its pixels; filter 0 and black are both zero, so the block may be
  // cut anywhere without regard to which is which.
  std::vector<std::uint8_t> row(1 + std::min<std::uint32_t>(width, 1 << 20), 0), deflated, buffer(1 << 16);
  // Hands one piece of input to zlib and collects what comes out, 64 KiB at a time. A buffer that
  // came back full may mean more is waiting, so the loop goes on until one has room left; by then
  // the input is used up, and under Z_FINISH the stream is complete.
  const auto feed = [&](const std::uint8_t* bytes, std::size_t size, int flush) {
    // zlib's field may be declared without const, but deflate does not write to its input.
    z.next_in = const_cast<std::uint8_t*>(bytes);
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      deflated.insert(deflated.end(), buffer.data(), z.next_out);
    } while (z.avail_out == 0);
  };
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint64_t left = std::uint64_t{width} * (rgb ? 3 : 1) + 1; left > 0;) {
      // A row longer than the block goes in pieces. For RGB and a width of 1048577 a row is
      // 3145732 bytes and the block 1048577, which makes three full pieces and a last one of a
      // single byte.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, row.size()));
      feed(row.data(), n, Z_NO_FLUSH);
      left -= n;
    }
  // Without this last call zlib would keep back buffered data and the stream's end, and the IDAT
  // chunk would be cut short.
  feed(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  chunk("IDAT", deflated);
  chunk("IEND", {});
  WriteBytes(name, out);
}

// Two frames, the second 100000 s after the first.
void FarFrameVideo(const std::string& name, const std::vector<std::string>& muxing) {
  // setpts puts frame N at N x 100000 s, so two tiny frames claim a length far past the 29487 s a
  // film holds. With "--duration 10" only the first ten seconds count, and at about 18.2 frames a
  // second they give the 182 frames that case expects.
  std::vector<std::string> args{"-f",        "lavfi", "-i",  "testsrc=size=64x40:rate=1",
                                "-frames:v", "2",     "-vf", "setpts=N*100000/TB",
                                "-c:v",      "ffv1"};
  // ffmpeg applies options to the file named after them, so the muxer's options must come before
  // the output's name.
  args.insert(args.end(), muxing.begin(), muxing.end());
  args.push_back(name);
  ASSERT_TRUE(Ffmpeg(args)) << name;
}

class AsctoolSafety : public testing::Test {
 protected:
  // Declared before reader_, so it is destroyed after it: a thread still running is joined while
  // the directory it works in exists.
  ScopedTempDir dir_;
  Reader reader_;
};

TEST_F(AsctoolSafety, EveryCase) {
  // Stands for a result from an earlier run; a failing command must leave it as it was.
  const std::string earlier = "earlier";
  // What the program itself takes (its libraries; a sanitizer's shadow),
  // from `info` of one frame: a frame file of any size may add little.
  long baselineKb = 0;
  {
    ScopedTempDir dir;
    // One frame is the smallest frame file, so nearly all of this run's peak is the program
    // itself. The inner scope gives the measurement a directory of its own, gone before the cases
    // start.
    WriteBytes("one.asc", FilmBytes({PatternFrame(1)}));
    baselineKb = RunTool({"info", "one.asc"}).maxRssKb;
  }
  constexpr long AddedKbAtMost = 20 * 1024;
  // A child inherits the umask, so it is fixed here to keep the expected modes independent of the
  // environment the tests run in. The old value is put back after the loop.
  const mode_t umaskBefore = ::umask(022);
  // Building the table runs nothing: fixtures are made only when the loop calls setUp. The lambdas
  // with [&] reach reader_ through the fixture object, while the others need only the current
  // directory.
  const std::vector<Case> cases{
      // An output never destroys an input.
      {"convert onto its own input",
       [] {
         // The copy is taken before the run, so the check can tell an untouched input from one
         // rewritten with the same name.
         Picture("p.png");
         fs::copy_file("p.png", "copy.png");
       },
       {"convert", "p.png", "p.png"},
       1,
       SameFile("p.png", "p.png"),
       [](const ToolOutcome&) { EXPECT_EQ(Slurp("p.png"), Slurp("copy.png")); }},
      {"convert onto a link to its input",
       [] {
         Picture("p.png");
         fs::create_symlink("p.png", "out.asc");
       },
       {"convert", "p.png", "out.asc"},
       1,
       SameFile("out.asc", "p.png")},
      {"convert onto a hard link of its input",
       [] {
         // Neither name is a symbolic link, so resolving paths would show two different files. The
         // match has to come from the file's identity, its device and inode.
         Picture("p.png");
         fs::create_hard_link("p.png", "hard.png");
       },
       {"convert", "hard.png", "./p.png"},
       1,
       SameFile("./p.png", "hard.png")},
      {"png onto its frame file",
       [] { Film("f.asc"); },
       {"png", "f.asc", "f.asc"},
       1,
       SameFile("f.asc", "f.asc"),
       [](const ToolOutcome&) { EXPECT_EQ(fs::file_size("f.asc"), 2 * FrameBytes); }},
      {"gif onto its frame file",
       [] { Film("f.asc"); },
       {"gif", "f.asc", "./f.asc"},
       1,
       SameFile("./f.asc", "f.asc")},
      {"film onto one of its pictures",
       [] {
         // The output is the second of the two inputs, so comparing it with the first alone would
         // not be enough.
         Picture("p.png");
         Picture("q.png");
       },
       {"film", "p.png", "q.png", "q.png"},
       1,
       SameFile("q.png", "q.png")},
      {"play recording onto the video it plays",
       [] {
         Video("v.mkv");
         fs::copy_file("v.mkv", "copy.mkv");
       },
       {"play", "v.mkv", "--mute", "--record", "v.mkv"},
       1,
       SameFile("v.mkv", "v.mkv"),
       [](const ToolOutcome&) { EXPECT_EQ(Slurp("v.mkv"), Slurp("copy.mkv")); }},
      {"play recording onto one of its pictures by another path",
       [] {
         Picture("p.png");
         Picture("q.png");
         fs::copy_file("q.png", "copy.png");
       },
       {"play", "p.png", "q.png", "--hold", "0", "--record", "./q.png"},
       1,
       SameFile("./q.png", "q.png"),
       [](const ToolOutcome&) { EXPECT_EQ(Slurp("q.png"), Slurp("copy.png")); }},

      // Links are written through.
      {"a link as output",
       [] {
         Picture("p.png");
         // A single byte to start with, so a target of exactly one frame afterwards proves that
         // the write went through the link.
         WriteBytes("f.asc", {'o'});
         fs::create_symlink("f.asc", "link.asc");
       },
       {"convert", "p.png", "link.asc"},
       0,
       "",
       [](const ToolOutcome&) {
         EXPECT_TRUE(S_ISLNK(ModeOf("link.asc")));
         EXPECT_EQ(fs::file_size("f.asc"), FrameBytes);
       }},
      {"a dangling link as output",
       [] {
         Picture("p.png");
         // The target does not exist yet. The tool has to create made.asc and leave the link a
         // link, not put a regular file in its place.
         fs::create_symlink("made.asc", "link.asc");
       },
       {"convert", "p.png", "link.asc"},
       0,
       "",
       [](const ToolOutcome&) {
         EXPECT_TRUE(S_ISLNK(ModeOf("link.asc")));
         EXPECT_EQ(fs::file_size("made.asc"), FrameBytes);
       }},

      // Devices, FIFOs and sockets are written to, never replaced.
      {"/dev/null as output",
       [] { Picture("p.png"); },
       {"convert", "p.png", "/dev/null"},
       0,
       "",
       [](const ToolOutcome&) { EXPECT_TRUE(S_ISCHR(ModeOf("/dev/null"))); }},
      {"a FIFO as output",
       [&] {
         Picture("p.png");
         ReadFifo(reader_, "pipe.asc");
       },
       {"convert", "p.png", "pipe.asc"},
       0,
       "",
       [&](const ToolOutcome&) {
         // The tool has exited by now, but the thread may still be draining the FIFO; joining
         // makes `got` complete and lets this thread read it.
         reader_.Join();
         EXPECT_EQ(reader_.got, Reference({"convert", "p.png", "-"}));
         EXPECT_TRUE(S_ISFIFO(ModeOf("pipe.asc")));
       }},
      {"a socket as output",
       [&] {
         Film("f.asc");
         ListenOn(reader_, "sock");
       },
       {"png", "f.asc", "sock"},
       0,
       "",
       [&](const ToolOutcome&) {
         // As with the FIFO, the received bytes are complete only once the thread has seen the
         // connection close.
         reader_.Join();
         EXPECT_EQ(reader_.got, Reference({"png", "f.asc", "-"}));
         EXPECT_TRUE(S_ISSOCK(ModeOf("sock")));
       }},
      {"- as output of convert",
       [] { Picture("p.png"); },
       {"convert", "p.png", "-"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_EQ(r.out, Reference({"convert", "p.png", "-"}));
       }},
      {"- as output of film",
       [] {
         Picture("p.png");
         // Another size and shape than the first picture, yet both must come out as one frame of
         // the same FrameBytes.
         Picture("q.png", "80x30");
       },
       {"film", "p.png", "q.png", "-"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_EQ(r.out.size(), 2 * FrameBytes);
         EXPECT_EQ(r.out, Reference({"film", "p.png", "q.png", "-"}));
       }},
      {"- as output of png",
       [] { Film("f.asc"); },
       {"png", "f.asc", "-", "--frame", "1"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_EQ(r.out, Reference({"png", "f.asc", "-", "--frame", "1"}));
       }},
      {"- as output of gif",
       [] { Film("f.asc"); },
       {"gif", "f.asc", "-"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_TRUE(r.out.starts_with("GIF89a"));
         EXPECT_EQ(r.out, Reference({"gif", "f.asc", "-"}));
       }},

      // Modes, and no temporary left.
      {"an existing output keeps its mode",
       [] {
         Picture("p.png");
         // The mode set next, 0604, is one that a newly created file would not get under umask 022
         // (0644), nor a private temporary (0600), so it can only have been carried over.
         WriteBytes("out.asc", {'o'});
         ::chmod("out.asc", 0604);
       },
       {"convert", "p.png", "out.asc"},
       0,
       "",
       [](const ToolOutcome&) { EXPECT_EQ(ModeOf("out.asc") & 07777, 0604u); }},
      {"a new output gets the umask's mode",
       [] {
         Picture("p.png");
         ::umask(027);
       },
       {"convert", "p.png", "out.asc"},
       0,
       "",
       [](const ToolOutcome&) {
         ::umask(022);
         // 0666 with the bits of 027 taken away is 0640. The umask is set back first, because it
         // belongs to the whole process and the following cases count on 022.
         EXPECT_EQ(ModeOf("out.asc") & 07777, 0640u);
       }},
      {"a temporary of a writer that is gone is removed",
       [] {
         Picture("p.png");
         // The name carries the number of a process that has ended, so its owner cannot still be
         // writing it. The row has no check of its own: the loop's look for hidden files after
         // each case does the work.
         WriteBytes(TemporaryPrefix("out.asc", DeadPid()) + "AbCdEf", {'x'});
         // Waits 200 ms beyond the age at which a temporary counts as stale; a younger one could
         // be left alone.
         std::this_thread::sleep_for(std::chrono::milliseconds(StaleTemporarySeconds * 1000 + 200));
       },
       {"convert", "p.png", "out.asc"},
       0,
       ""},

      // Frame-file inputs that are plainly not frame files.
      {"info of a PNG", [] { Picture("p.png"); }, {"info", "p.png"}, 1, "asctool: p.png" + AsPicture},
      // A picture given where a frame is drawn is converted on the way, with the look given.
      {"png of a JPEG",
       [] { Picture("p.jpg"); },
       {"png", "p.jpg", "out.png", "--look", "classic", "--fill"},
       0,
       "",
       [](const ToolOutcome&) {
         // Takes the long way round, convert and then png, with the same look options; the direct
         // route must give the same bytes. A failed ASSERT in a check leaves only that lambda, and
         // the loop goes on.
         ASSERT_EQ(RunTool({"convert", "p.jpg", "f.asc", "--look", "classic", "--fill"}).status, 0);
         EXPECT_EQ(Slurp("out.png"), Reference({"png", "f.asc", "-"}));
       }},
      {"html of a PNG",
       [] { Picture("p.png"); },
       {"html", "p.png", "out.html"},
       0,
       "",
       [](const ToolOutcome&) {
         ASSERT_EQ(RunTool({"convert", "p.png", "p.asc"}).status, 0);
         EXPECT_EQ(Slurp("out.html"), Reference({"html", "p.asc", "-"}));
       }},
      {"gif of a GIF",
       [] { Picture("p.gif"); },
       {"gif", "p.gif", "out.gif"},
       1,
       "asctool: p.gif" + AsPicture},
      {"ansi of a bitmap",
       [] { Picture("p.bmp"); },
       {"ansi", "p.bmp", "-s", "40x12", "--look", "classic"},
       0,
       "",
       [](const ToolOutcome& r) {
         // The size is given to ansi in both routes and the look to convert in this one, as a
         // frame file already has its look fixed.
         ASSERT_EQ(RunTool({"convert", "p.bmp", "f.asc", "--look", "classic"}).status, 0);
         EXPECT_EQ(r.out, RunTool({"ansi", "f.asc", "-s", "40x12"}).out);
       }},
      {"ansi of a video", [] { Video("v.mkv"); }, {"ansi", "v.mkv"}, 1, "asctool: v.mkv" + AsVideo},

      // convert writes what the output's name says.
      {"convert to a name ending .png, .gif, .ans or .asc",
       [] { Picture("p.png"); },
       {"convert", "p.png", "out.asc", "--look", "classic"},
       0,
       "",
       [](const ToolOutcome&) {
         struct Named {
           std::string out;
           std::vector<std::string> reference;
         };
         // Each output is compared with what the matching subcommand draws from out.asc, which the
         // case's own run has made. The capitals in OUT.GIF show that the ending is matched
         // without regard to case.
         for (const Named& n :
              {Named{"out.png", {"png", "out.asc", "-"}}, Named{"OUT.GIF", {"gif", "out.asc", "-"}},
               Named{"out.ans", {"ansi", "out.asc", "-s", "80x25"}}}) {
           SCOPED_TRACE(n.out);
           ASSERT_EQ(RunTool({"convert", "p.png", n.out, "--look", "classic"}).status, 0);
           // ansi writes to standard output and takes no output name, so there is no "-" for
           // Reference to replace and its output is taken directly. The 80x25 in its arguments is
           // the size convert is expected to use for .ans.
           const std::string expected =
               n.reference[0] == "ansi" ? RunTool(n.reference).out : Reference(n.reference);
           EXPECT_EQ(Slurp(n.out), expected);
         }
         EXPECT_EQ(fs::file_size("out.asc"), FrameBytes);
       }},
      {"convert to a name ending .html",
       [] { Picture("p.png"); },
       {"convert", "p.png", "out.html"},
       0,
       "",
       [](const ToolOutcome&) {
         ASSERT_EQ(RunTool({"convert", "p.png", "p.asc"}).status, 0);
         EXPECT_EQ(Slurp("out.html"), Reference({"html", "p.asc", "-"}));
       }},
      {"convert to a picture of a kind it does not write",
       [] { Picture("p.png"); },
       {"convert", "p.png", "out.jpg"},
       1,
       "asctool: out.jpg: convert writes a frame file (.asc or any other name), .png, .gif, .html or .ans, "
       "not "
       ".jpg\n",
       [](const ToolOutcome&) { EXPECT_FALSE(fs::exists("out.jpg")); }},
      {"info of a TIFF", [] { Picture("p.tif"); }, {"info", "p.tif"}, 1, "asctool: p.tif" + AsPicture},
      {"info of an MP4", [] { Video("v.mp4"); }, {"info", "v.mp4"}, 1, "asctool: v.mp4" + AsVideo},
      {"png of a Matroska video",
       [] { Video("v.mkv"); },
       {"png", "v.mkv", "out.png"},
       1,
       "asctool: v.mkv" + AsVideo},
      {"info of an AVI", [] { Video("v.avi"); }, {"info", "v.avi"}, 1, "asctool: v.avi" + AsVideo},
      {"info of a MOV", [] { Video("v.mov"); }, {"info", "v.mov"}, 1, "asctool: v.mov" + AsVideo},
      {"a frame that begins as a bitmap's two letters is a frame",
       [] {
         // The frame's bytes begin with 'B' and 'M', so a test of the first two bytes alone would
         // call it a bitmap and refuse a valid frame file.
         ScreenFrame frame = FilledFrame('B', 'M');
         WriteBytes("bm.asc", FilmBytes({frame}));
       },
       {"info", "bm.asc"},
       0,
       "",
       [](const ToolOutcome& r) { EXPECT_TRUE(r.out.starts_with("bm.asc: still")) << r.out; }},

      // Devices and streams as frame-file inputs, memory bounded.
      {"convert of /dev/zero",
       [] {},
       {"convert", "/dev/zero", "out.asc"},
       1,
       "asctool: /dev/zero: a device, not a picture\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      {"convert of /dev/zero as standard input",
       [] {},
       {"convert", "-", "out.asc"},
       1,
       "asctool: standard input: a device, not a picture\n",
       [](const ToolOutcome&) {},
       "/dev/zero",
       true},
      {"film of /dev/zero",
       [] {},
       {"film", "/dev/zero", "out.asc"},
       1,
       "asctool: /dev/zero: a device, not a video\n"},
      // Pictures decoded whole are refused past 8192 x 8192 from their header.
      {"film of a video of huge frames",
       [] { VideoClaimingAHugeFrame("huge.mkv"); },
       {"film", "huge.mkv", "out.asc"},
       1,
       "asctool: huge.mkv: 8200x8200 pixels, past the limit of 67108864 pixels\n"},
      {"film of a video of huge frames from a stream",
       [] { VideoClaimingAHugeFrame("huge.mkv"); },
       {"film", "-", "out.asc"},
       1,
       "asctool: standard input: 8200x8200 pixels, past the limit of 67108864 pixels\n",
       [](const ToolOutcome&) {},
       "huge.mkv"},
      {"convert of a huge BMP",
       [] { LargeBmp("huge.bmp"); },
       {"convert", "huge.bmp", "out.asc"},
       1,
       "asctool: huge.bmp: 9000x9000 pixels, past the limit of 67108864 pixels\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      // Pictures of extreme shape: the fitting keeps a few rows of the
      // screen's width, whatever the picture's.
      {"convert of a picture of eight million rows of one pixel",
       [] { BlackPng("tall.png", 1, 8000000); },
       {"convert", "tall.png", "out.asc"},
       0,
       "",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      {"convert of a picture of one row of a million pixels",
       [] { BlackPng("wide.png", 1u << 20, 1); },
       {"convert", "wide.png", "out.asc"},
       0,
       "",
       [](const ToolOutcome&) {},  // the decoder's own rows, three of 3 MB
       "/dev/null",
       true},
      {"convert of a picture of one row wider than a million pixels",
       [] { BlackPng("wide.png", 1u << 28, 1); },
       {"convert", "wide.png", "out.asc"},
       1,
       "asctool: wide.png: 268435456x1 pixels, rows past the limit of 1048576 pixels\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      {"convert of an RGB picture of one row a pixel wider than a million, small enough to inflate whole",
       [] { BlackPng("wide.png", (1u << 20) + 1, 1, true); },
       {"convert", "wide.png", "out.asc"},
       1,
       "asctool: wide.png: 1048577x1 pixels, rows past the limit of 1048576 pixels\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      // A picture FFmpeg will not decode whole films as convert takes it,
      // or is refused with the reason convert gives.
      {"film of a picture past what is decoded whole",
       [] { BlackPng("big.png", 9000, 8000); },
       {"film", "big.png", "out.asc"},
       0,
       "",
       [](const ToolOutcome&) {
         // 9000 x 8000 is 72000000 pixels: above the 67108864 at which decoding whole is refused,
         // below the 268435456 in the next case's message. film therefore has to take the same
         // route as convert, and one picture must give the same single frame.
         ASSERT_EQ(RunTool({"convert", "big.png", "still.asc"}).status, 0);
         EXPECT_EQ(Slurp("out.asc"), Slurp("still.asc"));
       }},
      {"film of a picture past the limit, on one thread",
       [] {
         // A grey PNG's header of 20000 x 20000 pixels and an empty first block of data.
         WriteBytes("huge.png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D,
                                 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20,
                                 0x08, 0x00, 0x00, 0x00, 0x00, 0xC6, 0x1B, 0x19, 0xE5, 0x00, 0x00, 0x00,
                                 0x00, 0x49, 0x44, 0x41, 0x54, 0x35, 0xAF, 0x06, 0x1E});
       },
       {"film", "--threads", "1", "huge.png", "out.asc"},
       1,
       "asctool: huge.png: 20000x20000 pixels, past the limit of 268435456 pixels\n"},
      // A long film's page is compressed as it goes, in little memory.
      {"html of 40 MB of a film that hardly compresses",
       [] {
         // 5000 frames of 8000 bytes are 40000000 bytes, about twice what a run may add to the
         // baseline, so holding the whole film in memory would fail the case.
         std::vector<std::uint8_t> bytes(5000 * FrameBytes);
         std::uint32_t x = 7;
         // A fixed start makes the same noise in each run, and unsigned arithmetic wraps by
         // definition. The top byte is used because the low bits of such a generator repeat after
         // short cycles, which would compress well.
         for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
         WriteBytes("noise.asc", bytes);
       },
       {"html", "noise.asc", "out.html"},
       0,
       "",
       [](const ToolOutcome&) { EXPECT_GT(fs::file_size("out.html"), 5000u * FrameBytes); },
       "/dev/null",
       true},
      // A small input that asks for a film longer than a frame file holds.
      {"film of a video whose second frame is a day later",
       [] { FarFrameVideo("far.mkv", {}); },
       {"film", "far.mkv", "out.asc"},
       1,
       "asctool: far.mkv" + TooLong},
      {"film of such a video from a stream that tells no length",
       [] {
         // The option asks the Matroska muxer for a live stream, with no length in its header. The
         // excess can then only be found from the second frame's time, not refused in advance.
         FarFrameVideo("far.mkv", {"-live", "1"});
       },
       {"film", "-", "out.asc"},
       1,
       "asctool: standard input" + TooLong,
       [](const ToolOutcome&) {},
       "far.mkv"},
      {"film of a part of such a video",
       [] { FarFrameVideo("far.mkv", {}); },
       {"film", "far.mkv", "out.asc", "--duration", "10"},
       0,
       "",
       [](const ToolOutcome&) { EXPECT_EQ(fs::file_size("out.asc"), 182u * FrameBytes); }},
      {"film of pictures held longer than a film holds",
       [] { Picture("p.png"); },
       {"film", "p.png", "p.png", "out.asc", "--hold", "15000"},
       1,
       "asctool: longer than a film holds (536870 frames, 8 h 11 min 27 s): fewer pictures or a shorter "
       "--hold\n"},
      {"info of /dev/zero",
       [] {},
       {"info", "/dev/zero"},
       1,
       "asctool: /dev/zero: a device, not a frame file\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      {"play of /dev/zero as standard input, refused before anything is kept",
       [] {},
       {"play", "-"},
       1,
       "asctool: standard input: a device, not a video, a picture or a frame file\n",
       [](const ToolOutcome&) {},
       "/dev/zero"},
      {"play of a missing input, told as convert tells it",
       [] { Picture("p.png"); },
       {"play", "p.png", "nosuch.jpg"},
       1,
       "asctool: nosuch.jpg: cannot read: No such file or directory\n"},
      {"png of /dev/zero",
       [] {},
       {"png", "/dev/zero", "out.png", "--frame", "3"},
       1,
       "asctool: /dev/zero: a device, not a frame file\n",
       [](const ToolOutcome&) {},
       "/dev/null",
       true},
      {"gif of /dev/zero as standard input",
       [] {},
       {"gif", "-", "out.gif"},
       1,
       "asctool: standard input: a device, not a frame file\n",
       [](const ToolOutcome&) {},
       "/dev/zero",
       true},
      {"info of a 2 GiB film",
       [] { SparseFilm("big.asc", 2ull << 30); },
       {"info", "big.asc"},
       0,
       "",
       [](const ToolOutcome& r) {
         // 2147483648 / 8000 is 268435 with 3648 bytes over, and only whole frames are counted.
         EXPECT_TRUE(r.out.starts_with("big.asc: film, 268435 whole frames (2147483648 bytes)\n"));
       },
       "/dev/null",
       true},
      {"png of frame 3 of a 2 GiB film",
       [] { SparseFilm("big.asc", 2ull << 30); },
       {"png", "big.asc", "out.png", "--frame", "3"},
       0,
       "",
       [](const ToolOutcome&) { EXPECT_TRUE(fs::exists("out.png")); },
       "/dev/null",
       true},
      {"info of standard input",
       [] { Film("f.asc"); },
       {"info", "-"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_TRUE(r.out.starts_with("standard input: film, 2 whole frames (16000 bytes)\n")) << r.out;
       },
       "f.asc"},
      {"png of a frame from a FIFO",
       [&] {
         FeedFifo(reader_, "fifo.asc", Text(FilmBytes({PatternFrame(1), PatternFrame(2)})));
       },
       {"png", "fifo.asc", "-", "--frame", "1"},
       0,
       "",
       [&](const ToolOutcome& r) {
         reader_.Join();
         // The FIFO's bytes are gone once read, so the same two frames are written to a regular
         // file to compare with.
         Film("f.asc");
         EXPECT_EQ(r.out, Reference({"png", "f.asc", "-", "--frame", "1"}));
       }},
      {"info of a still from a pipe",
       [&] { FeedFifo(reader_, "fifo", Text(FilmBytes({PatternFrame(1)}))); },
       {"info", "-"},
       0,
       "",
       [](const ToolOutcome& r) {
         EXPECT_TRUE(r.out.starts_with("standard input: still, 1 frame")) << r.out;
       },
       "fifo"},

      // Numbers.
      {"--start nan",
       [] {},
       {"film", "v.mp4", "out.asc", "--start", "nan"},
       2,
       "asctool: --start: a number of seconds from 0 to 10000000, not 'nan'" + Usage},
      {"--start inf",
       [] {},
       {"film", "v.mp4", "out.asc", "--start", "inf"},
       2,
       "asctool: --start: a number of seconds from 0 to 10000000, not 'inf'" + Usage},
      {"--start past ten million",
       [] {},
       {"film", "v.mp4", "out.asc", "--start", "10000001"},
       2,
       "asctool: --start: a number of seconds from 0 to 10000000, not '10000001'" + Usage},
      {"--start -1",
       [] {},
       {"film", "v.mp4", "out.asc", "--start", "-1"},
       2,
       "asctool: --start: a number of seconds from 0 to 10000000, not '-1'" + Usage},
      {"--duration 0",
       [] {},
       {"film", "v.mp4", "out.asc", "--duration", "0"},
       2,
       "asctool: --duration: a number of seconds above 0 to 10000000, not '0'" + Usage},
      {"--duration 1e300",
       [] {},
       {"film", "v.mp4", "out.asc", "--duration", "1e300"},
       2,
       "asctool: --duration: a number of seconds above 0 to 10000000, not '1e300'" + Usage},
      {"--frame -1",
       [] {},
       {"png", "f.asc", "out.png", "--frame", "-1"},
       2,
       "asctool: --frame: a frame number from 0, not '-1'" + Usage},
      {"--frame 1.5",
       [] {},
       {"ansi", "f.asc", "--frame", "1.5"},
       2,
       "asctool: --frame: a frame number from 0, not '1.5'" + Usage},
      {"a frame past the end, in readable numbers",
       [] { Film("f.asc"); },
       {"png", "f.asc", "out.png", "--frame", "99999999999"},
       1,
       "asctool: f.asc: no frame 99999999999 (frames 0 to 1)\n"},

      // Unknown words.
      {"an unknown subcommand",
       [] {},
       {"frobnicate", "x"},
       2,
       "asctool: unknown subcommand 'frobnicate'" + Usage},
      {"an unknown option",
       [] { Film("f.asc"); },
       {"info", "f.asc", "--bogus"},
       2,
       "asctool: unknown option '--bogus'" + Usage},

      // No name reaches the terminal raw.
      {"control characters in a name in info's output",
       [] { Film("a\x1b[2J\x07\nb.asc"); },
       {"info", "a\x1b[2J\x07\nb.asc"},
       0,
       "",
       [](const ToolOutcome& r) {
         // Escape becomes \e, the bell \x07 and the newline \n, all as visible characters, so the
         // name stays on one line.
         EXPECT_TRUE(r.out.starts_with("a\\e[2J\\x07\\nb.asc: film,")) << r.out;
         EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
       }},
      {"control characters in a name in a message",
       [] {},
       {"png", "x\x1b]0;title\x07.asc", "out.png"},
       1,
       "asctool: x\\e]0;title\\x07.asc: cannot read: No such file or directory\n"},
      {"raw 8-bit controls and bytes of no UTF-8 in a name in info's output",
       [] {
         // The literal is split after \x9b because a hexadecimal escape takes in all the hex
         // digits that follow, and the 2 would become part of it.
         Film(
             "a\x9b"
             "2J\x85\xff\xc3.asc");
       },
       {"info",
        "a\x9b"
        "2J\x85\xff\xc3.asc"},
       0,
       "",
       [](const ToolOutcome& r) {
         // 0xC3 opens a two-byte UTF-8 sequence, but the dot after it does not continue one, so it
         // is shown as a lone byte like the others.
         EXPECT_TRUE(r.out.starts_with("a\\x9B2J\\x85\\xFF\\xC3.asc: film,")) << r.out;
       }},
      {"raw 8-bit controls in a name in a message, printable UTF-8 kept",
       [] {},
       {"png",
        "\xc3\xa9t\xc3\xa9\x9b"
        "0m\xe2\x80\xa6\xc2\x9d.asc",
        "out.png"},
       1,
       "asctool: \xc3\xa9t\xc3\xa9\\x9B0m\xe2\x80\xa6\\xC2\\x9D.asc: cannot read: No such file or "
       "directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    c.setUp();
    // True when the output is the last argument. Rows with options after out.asc are left out, so
    // they get no earlier file and no comparison with one.
    const bool writesOut = c.args.size() > 2 && c.args.back() == "out.asc";
    // Written after setUp and before the run, and only for runs that must fail; a successful one
    // would rightly replace it.
    if (c.status != 0 && writesOut) WriteBytes("out.asc", {earlier.begin(), earlier.end()});
    const ToolOutcome run = RunTool(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0 && writesOut) {
      EXPECT_EQ(Slurp("out.asc"), earlier) << "the earlier output is kept";
    }
    if (c.boundedMemory && PeaksTellWhatIsKept) {
      // The margin is 20 MB over the one-frame run, small beside the 2 GiB film or the endless
      // /dev/zero: a tool that read its input whole would go far past it.
      EXPECT_LT(run.maxRssKb, baselineKb + AddedKbAtMost) << "peak memory, KB, against " << baselineKb;
    }
    c.check(run);
    // Some rows use the thread but do not join it in their check. It has to end before the
    // directory goes and before the next setUp assigns a new thread.
    reader_.Join();
    EXPECT_EQ(HiddenFiles("."), std::vector<std::string>{}) << "no temporary left";
  }
  ::umask(umaskBefore);
}

// The signals that end a session clean up as Ctrl-C does: the run gives up
// with status 130, the earlier output stays and no temporary is left.
TEST_F(AsctoolSafety, HangupAndQuitCleanUpAsAnInterruptDoes) {
  // 3000 frames, so that filming on a single thread should still be under way when the signal
  // comes.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=duration=120:size=320x240:rate=25", "-c:v", "mpeg4",
                      "-q:v", "10", "long.mp4"}));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    // Written anew in each round, so each signal is tested against an output of known content.
    WriteBytes("film.asc", {'o', 'l', 'd'});
    const pid_t pid = ::fork();
    if (pid == 0) {
      // All three standard streams lead to /dev/null, which keeps the tool's progress and messages
      // out of the test's own output.
      const int null = ::open("/dev/null", O_RDWR);
      for (int fd : {0, 1, 2}) ::dup2(null, fd);
      ::execl(AsctoolBinary.c_str(), "asctool", "film", "long.mp4", "film.asc", "--threads", "1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Leaves time for the exec and for the tool to set its handlers. A signal that came sooner
    // would have its default effect and end the process outright.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only if the process exited by itself, which means the signal was caught and the cleanup
    // could run.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    // 130 is 128 + 2, the shell's status for SIGINT; the tool is expected to give it for each of
    // the four signals.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(ReadFileBytes("film.asc"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(HiddenFiles("."), std::vector<std::string>{});
  }
}

// An interrupt while waiting for a FIFO's writer is the interrupt, not a
// failure to read.
TEST_F(AsctoolSafety, AnInterruptWhileAFifoWaitsForItsWriterSaysSo) {
  // Nothing ever opens this FIFO to write, so the tool stays blocked in its open until the signal.
  // Both commands use the same FIFO in turn.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  for (const char* command : {"convert", "film"}) {
    SCOPED_TRACE(command);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      // Truncated on opening, so the second command's message is not added to the first one's and
      // can be compared whole.
      const int errors = ::open("errors", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(errors, 2);
      ::execl(AsctoolBinary.c_str(), "asctool", command, "fifo", "out.asc", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The whole text is compared, so a "cannot read" message caused by the interrupted open, alone
    // or beside this one, would fail.
    EXPECT_EQ(Slurp("errors"), "asctool: interrupted\n");
  }
}

// A picture of millions of rows hears an interrupt while it decodes.
TEST_F(AsctoolSafety, AnInterruptEndsTheDecodingOfAHugePicture) {
  // A single column, so the work lies in the number of rows: an interrupt has to be noticed
  // between rows, not just before or after the picture.
  BlackPng("tall.png", 1, 8000000);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    ::execl(AsctoolBinary.c_str(), "asctool", "convert", "tall.png", "out.asc", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Long enough for the tool to be decoding and, with eight million rows, meant to be short enough
  // that it has not finished; a finished run would give 0 and not 130.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  // There was no earlier output here, so an interrupted run must leave none, not even a partial
  // one.
  EXPECT_FALSE(fs::exists("out.asc"));
}

}  // namespace
