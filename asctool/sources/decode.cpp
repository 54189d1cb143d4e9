#include "decode.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "stills.h"
#include "tool_error.h"
#include "module_loader.h"
#include "video_module.h"
#include "write_all.h"

namespace {

// Larger than any picture worth reading; a stream past it is refused
// rather than held.
constexpr std::size_t MaxPictureBytes = std::size_t{1} << 30;

ToolError CannotRead(const std::string& name, int error) {
  return ToolError(name, std::string("cannot read: ") + std::strerror(error));
}

// Up to `count` bytes, 0 at the end; a failure closes `fd` (and `alsoClose`)
// and is reported as the input's.
std::size_t ReadOrThrow(int fd, void* to, std::size_t count, const std::string& name, int alsoClose = -1) {
  for (;;) {
    const ssize_t n = read(fd, to, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    const int error = errno;
    close(fd);
    if (alsoClose >= 0) close(alsoClose);
    throw CannotRead(name, error);
  }
}

// Opens the input once: "-" is standard input, anything else by name (a
// FIFO blocks here until its writer comes, as it should).
int OpenInput(const std::string& path, const std::string& name, const char* notWhat) {
  const int fd =
      path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw CannotRead(name, errno);
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    throw ToolError(name, std::string("is a folder, ") + notWhat);
  }
  if (S_ISREG(info.st_mode) && info.st_size == 0) {
    close(fd);
    throw ToolError(name, std::string("empty file, ") + notWhat);
  }
  return fd;
}

// All of it, read once: the format is told from these bytes, so nothing
// is lost from a pipe.
std::vector<std::uint8_t> ReadAll(const std::string& path, const std::string& name) {
  const int fd = OpenInput(path, name, "not a picture");
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), MaxPictureBytes));
  std::size_t used = 0;
  for (;;) {
    if (bytes.size() - used < 65536) bytes.resize(std::max(bytes.capacity(), used + 65536));
    const std::size_t n = ReadOrThrow(fd, bytes.data() + used, bytes.size() - used, name);
    if (n == 0) break;
    used += n;
    if (used > MaxPictureBytes) {
      close(fd);
      throw ToolError(name,
                      "more than " + std::to_string(MaxPictureBytes) + " bytes, too large for a picture");
    }
  }
  close(fd);
  bytes.resize(used);
  if (used == 0) throw ToolError(name, "empty file, not a picture");
  return bytes;
}

OpenVideoFunction VideoModule() {
  const auto entry = reinterpret_cast<OpenVideoFunction>(VideoModuleSymbol(VideoModuleEntry));
  if (entry == nullptr)
    throw ToolError("", "cannot load the video decoder (" ASCTOOL_VIDEO_MODULE_NAME "): no entry");
  return entry;
}

// A pipe is read as it comes, except ISO media (MP4, MOV), whose index is
// often at the end: those go into an unnamed temporary file first, so the
// demuxer can seek. Returns the descriptor to read; `head` has the bytes
// already read from a pipe that is streamed.
int SpoolIfIndexed(int fd, const std::string& name, std::string& head) {
  char start[12];
  std::size_t got = 0;
  while (got < sizeof start) {
    const std::size_t n = ReadOrThrow(fd, start + got, sizeof start - got, name);
    if (n == 0) break;
    got += n;
  }
  if (got < 8 || std::memcmp(start + 4, "ftyp", 4) != 0) {
    head.assign(start, got);
    return fd;
  }
  const char* dir = std::getenv("TMPDIR");
  const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  const int spool = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (spool < 0) {
    close(fd);
    throw ToolError(name, "cannot keep the piped video in " + folder + ": " + std::strerror(errno));
  }
  std::vector<char> buffer(1 << 16);
  std::memcpy(buffer.data(), start, got);
  std::size_t pending = got;
  for (;;) {
    if (const int error = WriteAll(spool, buffer.data(), pending); error != 0) {
      close(fd);
      close(spool);
      throw ToolError(name,
                      std::string("cannot keep the piped video in ") + folder + ": " + std::strerror(error));
    }
    const std::size_t n = ReadOrThrow(fd, buffer.data(), buffer.size(), name, spool);
    if (n == 0) break;
    pending = n;
  }
  close(fd);
  lseek(spool, 0, SEEK_SET);
  return spool;
}

void WarnDamaged(const std::string& name) {
  std::fprintf(stderr, "asctool: %s: damaged, converted as far as it decodes\n", ShownName(name).c_str());
}

}  // namespace

void* VideoModuleSymbol(const char* name) {
  return dlsym(LoadedModule(ASCTOOL_VIDEO_MODULE_NAME, "video decoder"), name);
}

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void DecodePicture(const std::string& path, const PictureTarget& target, PictureSink& sink) {
  const std::string name = InputName(path);
  const std::vector<std::uint8_t> bytes = ReadAll(path, name);
  const StillFormat format = SniffStill(bytes);
  if (format != StillFormat::Other) {
    if (DecodeStill(format, bytes, name, target, sink)) WarnDamaged(name);
    return;
  }
  // BMP and the rest: FFmpeg, from the bytes already read.
  VideoInput input;
  input.data = bytes.data();
  input.size = bytes.size();
  input.name = name;
  std::unique_ptr<VideoSource> source(VideoModule()(input, VideoSource::Expect::Picture, 1));
  std::optional<VideoSource::Frame> first;
  try {
    first = source->Next();
  } catch (const ToolError&) {
    // The header looked right but the data does not decode.
    throw ToolError(name, "not a picture");
  }
  if (!first) throw ToolError(name, "not a picture");
  DeliverImage(first->picture->ToRgb(), sink);
}

RgbImage DecodePicture(const std::string& path) {
  ImageCollector collector;
  PictureTarget full;
  full.mode = FitMode::Stretch;
  full.width = 1 << 20;  // no reduced scale
  full.height = 1 << 20;
  DecodePicture(path, full, collector);
  return std::move(collector.image);
}

std::unique_ptr<VideoSource> OpenVideo(const std::string& path, unsigned threads) {
  const std::string name = InputName(path);
  const OpenVideoFunction open = VideoModule();
  VideoInput input;
  input.fd = OpenInput(path, name, "not a video");
  input.name = name;
  struct stat info {};
  if (fstat(input.fd, &info) == 0 && !S_ISREG(info.st_mode))
    input.fd = SpoolIfIndexed(input.fd, name, input.head);
  // The source owns the descriptor from here on, even when it throws.
  return std::unique_ptr<VideoSource>(open(input, VideoSource::Expect::Video, threads));
}
