// SPDX-License-Identifier: GPL-2.0-or-later
#include "decode.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media_signature.h"
#include "module_abi.h"
#include "module_loader.h"
#include "stills.h"
#include "tool_error.h"
#include "write_all.h"

namespace {

// Larger than any picture worth reading; a stream past it is refused
// rather than held.
constexpr std::size_t MaxPictureBytes = std::size_t{1} << 30;

// An interrupt that ends a wait (for a FIFO's writer, for its bytes) is
// the interrupt, not a failure to read.
ToolError CannotRead(const std::string& name, int error) {
  if (error == EINTR && Interrupted()) return ToolError("", "interrupted");
  return ToolError(name, std::string("cannot read: ") + std::strerror(error));
}

// Up to `count` bytes, 0 at the end; a failure closes `fd` (and `alsoClose`)
// and is reported as the input's.
std::size_t ReadOrThrow(int fd, void* to, std::size_t count, const std::string& name, int alsoClose = -1) {
  for (;;) {
    const ssize_t n = read(fd, to, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR && !Interrupted()) continue;
    const int error = errno;
    close(fd);
    if (alsoClose >= 0) close(alsoClose);
    throw CannotRead(name, error);
  }
}

// Opens the input once: "-" is standard input, anything else by name (a
// FIFO blocks here until its writer comes, as it should).
int OpenInput(const std::string& path, const std::string& name, const char* notWhat) {
  int fd = -1;
  do {
    fd = path == "-" ? fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !Interrupted());
  if (fd < 0) throw CannotRead(name, errno);
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    throw ToolError(name, std::string("is a folder, ") + notWhat);
  }
  // A device gives bytes without end (/dev/zero) or waits for ever.
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
    close(fd);
    throw ToolError(name, std::string("a device, ") + notWhat);
  }
  if (S_ISREG(info.st_mode) && info.st_size == 0) {
    close(fd);
    throw ToolError(name, std::string("empty file, ") + notWhat);
  }
  return fd;
}

// A BMP's size from its header, checked before the rest is read: FFmpeg
// decodes it whole.
void CheckBmpHeader(const std::uint8_t* head, std::size_t size, const std::string& name) {
  if (size < 26 || head[0] != 'B' || head[1] != 'M') return;
  const auto u16 = [head](std::size_t at) {
    return std::uint32_t{head[at]} | std::uint32_t{head[at + 1]} << 8;
  };
  const auto u32 = [&u16](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto magnitude = [](std::uint32_t v) {
    return static_cast<std::uint64_t>(std::llabs(static_cast<long long>(static_cast<std::int32_t>(v))));
  };
  const std::uint32_t header = u32(14);
  if (header == 12)
    CheckPixels(name, u16(18), u16(20), WholePixelLimit);
  else if (header >= 40)
    CheckPixels(name, magnitude(u32(18)), magnitude(u32(22)), WholePixelLimit);
}

// All of it, read once: the format is told from these bytes, so nothing
// is lost from a pipe.
std::vector<std::uint8_t> ReadAll(const std::string& path, const std::string& name) {
  const int fd = OpenInput(path, name, "not a picture");
  std::vector<std::uint8_t> bytes;
  struct stat info {};
  // A file's own size, and a byte more to find its end by, is all it takes
  // (unless it grows meanwhile).
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), MaxPictureBytes) + 1);
  std::size_t used = 0;
  for (;;) {
    // Grown as the bytes come, so that a refusal from the header costs
    // little: to the room reserved first, then twice as large each time.
    if (bytes.size() - used < 65536) {
      std::size_t size = used + std::max<std::size_t>(65536, used);
      if (bytes.capacity() > used) size = std::min(size, bytes.capacity());
      bytes.resize(size);
    }
    const std::size_t n = ReadOrThrow(fd, bytes.data() + used, bytes.size() - used, name);
    if (n == 0) break;
    const bool headerCame = used < 26 && used + n >= 26;
    used += n;
    if (headerCame) {
      try {
        CheckBmpHeader(bytes.data(), used, name);
      } catch (const ToolError&) {
        close(fd);
        throw;
      }
    }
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

const AsctoolVideoApi& VideoModule() {
  const auto entry = reinterpret_cast<AsctoolVideoEntry>(
      dlsym(LoadedModule(ASCTOOL_VIDEO_MODULE_NAME, "video decoder"), VideoModuleEntry));
  const AsctoolVideoApi* api = entry == nullptr ? nullptr : entry();
  if (api == nullptr)
    throw ToolError("", "cannot load the video decoder (" ASCTOOL_VIDEO_MODULE_NAME "): no entry");
  return *api;
}

// A frame the video module decoded, held until the last owner lets it go.
class ModuleFrame final : public VideoFrame {
 public:
  ModuleFrame(const AsctoolVideoApi& api, AsctoolVideoFrame* frame) : api_(api), frame_(frame) {}
  ~ModuleFrame() override { api_.release(frame_); }
  ModuleFrame(const ModuleFrame&) = delete;
  ModuleFrame& operator=(const ModuleFrame&) = delete;
  RgbImage ToRgb() const override {
    ImageCollector collector;
    Deliver(collector);
    return std::move(collector.image);
  }
  void Deliver(PictureSink& sink) const override {
    RowsForModule rows(sink);
    ModuleMessage message;
    ThrowIfFailed(api_.deliver(frame_, rows.rows(), message.message()), message, &rows);
  }
  std::size_t Bytes() const override { return api_.bytes(frame_); }

 private:
  const AsctoolVideoApi& api_;
  AsctoolVideoFrame* frame_;
};

class ModuleVideo final : public VideoSource {
 public:
  ModuleVideo(const AsctoolVideoApi& api, AsctoolVideo* video) : api_(api), video_(video) {}
  ~ModuleVideo() override { api_.close(video_); }
  ModuleVideo(const ModuleVideo&) = delete;
  ModuleVideo& operator=(const ModuleVideo&) = delete;

  std::optional<Frame> Next() override {
    AsctoolVideoFrame* frame = nullptr;
    Frame out{};
    ModuleMessage message;
    const int status = api_.next(video_, &frame, &out.pts, &out.duration, message.message());
    ThrowIfFailed(status, message);
    if (status == AsctoolEnd) return std::nullopt;
    out.picture = std::make_shared<ModuleFrame>(api_, frame);
    return out;
  }
  void SeekBefore(std::int64_t microseconds) override { api_.seek_before(video_, microseconds); }
  std::int64_t TimeBaseNum() const override { return TimeBase().first; }
  std::int64_t TimeBaseDen() const override { return TimeBase().second; }
  std::optional<std::int64_t> DurationMicroseconds() const override {
    std::int64_t microseconds = 0;
    if (api_.duration(video_, &microseconds) == 0) return std::nullopt;
    return microseconds;
  }
  void SkipUnwanted(Wanted wanted) override {
    wanted_ = std::move(wanted);
    api_.skip_unwanted(video_, &ModuleVideo::Asked, this);
  }

 private:
  std::pair<std::int64_t, std::int64_t> TimeBase() const {
    std::int64_t num = 1, den = 1;
    api_.time_base(video_, &num, &den);
    return {num, den};
  }
  static int Asked(void* self, std::int64_t from, std::int64_t to) {
    try {
      return static_cast<ModuleVideo*>(self)->wanted_(from, to) ? 1 : 0;
    } catch (...) {
      return 1;  // decoded: the same frames either way
    }
  }

  const AsctoolVideoApi& api_;
  AsctoolVideo* video_;
  Wanted wanted_;
};

// Opens the input in the video module; it owns the descriptor from here on.
std::unique_ptr<VideoSource> OpenInModule(const AsctoolVideoApi& api, const AsctoolVideoInput& input,
                                          VideoSource::Expect expect, unsigned threads) {
  AsctoolVideo* video = nullptr;
  ModuleMessage message;
  ThrowIfFailed(
      api.open(&input, expect == VideoSource::Expect::Picture ? 1 : 0, threads, &video, message.message()),
      message);
  return std::make_unique<ModuleVideo>(api, video);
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
  const MediaFormat* format = FormatStartingAs({reinterpret_cast<const std::uint8_t*>(start), got});
  if (format == nullptr || !format->spooled) {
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

void DecodePicture(const std::string& path, const PictureTarget& target, PictureSink& sink,
                   const std::string& shownName) {
  const std::string name = shownName.empty() ? InputName(path) : shownName;
  const std::vector<std::uint8_t> bytes = ReadAll(path, name);
  if (const MediaFormat* format = StillFormatOf(bytes)) {
    if (DecodeStill(*format, bytes, name, target, sink)) WarnDamaged(name);
    return;
  }
  // BMP and the rest: FFmpeg, from the bytes already read.
  AsctoolVideoInput input{-1, bytes.data(), bytes.size(), nullptr, 0, name.c_str()};
  const std::unique_ptr<VideoSource> source =
      OpenInModule(VideoModule(), input, VideoSource::Expect::Picture, 1);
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

RgbImage DecodePicture(const std::string& path, const std::string& name) {
  ImageCollector collector;
  DecodePicture(path, PictureTarget{}, collector, name);
  return std::move(collector.image);
}

bool StartsAsPicture(const std::string& path) {
  struct stat st {};
  if (path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;  // the frame file's opening tells what is wrong
  std::uint8_t start[SignatureBytes];
  const ssize_t n = ::read(fd, start, sizeof start);
  ::close(fd);
  return n > 0 && RecogniseMedia({start, static_cast<std::size_t>(n)}) == MediaKind::Picture;
}

std::unique_ptr<VideoSource> OpenVideo(const std::string& path, unsigned threads) {
  const std::string name = InputName(path);
  const AsctoolVideoApi& api = VideoModule();
  int fd = OpenInput(path, name, "not a video");
  std::string head;
  struct stat info {};
  if (fstat(fd, &info) == 0 && !S_ISREG(info.st_mode)) fd = SpoolIfIndexed(fd, name, head);
  const AsctoolVideoInput input{fd, nullptr, 0, head.data(), head.size(), name.c_str()};
  return OpenInModule(api, input, VideoSource::Expect::Video, threads);
}
