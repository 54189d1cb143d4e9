// SPDX-License-Identifier: GPL-2.0-or-later
#include "play_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "decode.h"
#include "film.h"
#include "film_timing.h"
#include "frame_source.h"
#include "live_player.h"
#include "tick_rate.h"
#include "tool_error.h"
#include "write_all.h"

namespace {

bool EndsWithAsc(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".asc";
}

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

class VideoFrames final : public PictureScript {
 public:
  VideoFrames(const std::string& path, std::int64_t start, std::optional<std::uint64_t> limit)
      : path_(path), video_(OpenVideo(path)), start_(start), limit_(limit.value_or(UINT64_MAX)) {
    num_ = video_->TimeBaseNum();
    den_ = video_->TimeBaseDen();
    const std::optional<std::int64_t> length = video_->DurationMicroseconds();
    if (length && start >= *length)
      throw ToolError(
          path, "--start " + Seconds(start) + " is past the end of the video (" + Seconds(*length) + ")");
    if (length)
      expected_ = std::min(limit_, FramesForMicroseconds(*length - start));
    else if (limit)
      expected_ = limit_;
  }

  void From(std::uint64_t k) override {
    if (k > 0 || start_ > 0 || used_) {
      // Microseconds, rounded down, so the key frame found is never after frame k's time.
      const std::int64_t at = start_ + FrameMicroseconds(k);
      video_->SeekBefore(at);
    }
    used_ = true;
    k_ = k;
    current_.reset();
    pending_.reset();
    shown_.reset();
    ended_ = false;
  }

  std::optional<Item> Next() override {
    for (;;) {
      if (k_ >= limit_ || (total_ && k_ >= *total_)) return std::nullopt;
      if (ended_) return Emit(current_->picture);
      if (!pending_) {
        pending_ = video_->Next();
        if (!pending_) {
          ended_ = true;
          if (!current_)
            throw ToolError(
                path_, start_ > 0 ? "no video after --start " + Seconds(start_) : "no frames in the video");
          // The last video frame stays up for the rest of its own time.
          total_ = std::min(limit_, FramesForSpan(end_, num_, den_, start_));
          if (*total_ == 0) throw ToolError(path_, "no video after --start " + Seconds(start_));
          continue;
        }
        end_ = std::max(end_, pending_->pts + pending_->duration);
      }
      // Every film frame due before this video frame shows the one before it
      // (or this one, when the film starts before the video's first frame).
      if (!ShownAtFrame(pending_->pts, num_, den_, start_, k_))
        return Emit(current_ ? current_->picture : pending_->picture);
      current_ = std::move(pending_);
      pending_.reset();
    }
  }

  std::optional<std::uint64_t> ExpectedLength() const override { return expected_; }

 private:
  Item Emit(const std::shared_ptr<const VideoFrame>& picture) {
    Item item;
    item.same = shown_ == picture;
    shown_ = picture;
    item.picture = [picture] { return picture->ToRgb(); };
    ++k_;
    return item;
  }

  std::string path_;
  std::unique_ptr<VideoSource> video_;
  std::int64_t start_;
  std::uint64_t limit_;
  std::int64_t num_ = 1, den_ = 1;
  std::optional<std::uint64_t> expected_;
  std::optional<std::uint64_t> total_;
  std::uint64_t k_ = 0;
  std::int64_t end_ = 0;
  bool used_ = false;
  bool ended_ = false;
  std::optional<VideoSource::Frame> current_, pending_;
  std::shared_ptr<const VideoFrame> shown_;
};

class PictureFrames final : public PictureScript {
 public:
  explicit PictureFrames(std::vector<std::string> pictures) : pictures_(std::move(pictures)) {}
  void From(std::uint64_t k) override { k_ = k; }
  std::optional<Item> Next() override {
    if (k_ >= pictures_.size()) return std::nullopt;
    Item item;
    item.picture = [path = pictures_[k_]] { return DecodePicture(path); };
    ++k_;
    return item;
  }
  std::optional<std::uint64_t> ExpectedLength() const override { return pictures_.size(); }

 private:
  std::vector<std::string> pictures_;
  std::uint64_t k_ = 0;
};

class StillFrame final : public PictureScript {
 public:
  explicit StillFrame(RgbImage picture) : picture_(std::make_shared<RgbImage>(std::move(picture))) {}
  void From(std::uint64_t k) override { k_ = k; }
  std::optional<Item> Next() override {
    if (k_ > 0) return std::nullopt;
    ++k_;
    return Item{[picture = picture_] { return *picture; }, false};
  }
  std::optional<std::uint64_t> ExpectedLength() const override { return 1; }

 private:
  std::shared_ptr<const RgbImage> picture_;
  std::uint64_t k_ = 0;
};

// Two frames at least: a video (an animated GIF included); one: a picture.
std::optional<bool> MovesOrStill(const std::string& path) {
  try {
    const std::unique_ptr<VideoSource> source = OpenVideo(path);
    if (!source->Next()) return std::nullopt;
    return source->Next().has_value();
  } catch (const ToolError&) {
    return std::nullopt;
  }
}

}  // namespace

PlayInput IdentifyInput(const std::string& path, const std::string& name) {
  PlayInput input;
  input.path = path;
  input.name = name;
  // Told as every command tells it; without waiting for a FIFO's writer.
  if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
    ::close(fd);
  else
    throw ToolError(name, std::string("cannot read: ") + std::strerror(errno));
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    input.kind = PlayInput::Kind::Pictures;
    input.pictures = PicturesInFolder(path);
    return input;
  }
  const bool fromStandardInput = path != name;
  if (EndsWithAsc(name)) {
    input.kind = PlayInput::Kind::FrameFile;
    input.frames.emplace(OpenFrameFile(path));
  } else if (const std::optional<bool> moves = MovesOrStill(path); moves && *moves) {
    input.kind = PlayInput::Kind::Video;
  } else {
    try {
      input.kind = PlayInput::Kind::Picture;
      input.picture = DecodePicture(path, name);
    } catch (const ToolError&) {
      // A picture that does not decode (past the limit, damaged) says why.
      if (StartsAsPicture(path)) throw;
      if (!fromStandardInput) throw ToolError(name, "not a video, a picture or a frame file");
      input.kind = PlayInput::Kind::FrameFile;
      input.frames.emplace(OpenFrameFile(path));
    }
  }
  if (input.kind == PlayInput::Kind::FrameFile) {
    // Seeking needs offsets; standard input is kept in a file for it.
    if (!input.frames->Seekable())
      throw ToolError(name, "a pipe, which cannot be played back and forth (give it as standard input)");
    if (input.frames->Shape()->ShownFrameCount() == 0) throw ToolError(name, "no frames (empty file)");
  }
  return input;
}

std::unique_ptr<PictureScript> VideoScript(const std::string& path, std::int64_t startMicroseconds,
                                           std::optional<std::uint64_t> limit) {
  return std::make_unique<VideoFrames>(path, startMicroseconds, limit);
}

std::unique_ptr<PictureScript> PicturesScript(std::vector<std::string> pictures) {
  return std::make_unique<PictureFrames>(std::move(pictures));
}

std::unique_ptr<PictureScript> StillScript(RgbImage picture) {
  return std::make_unique<StillFrame>(std::move(picture));
}

namespace {

// A temporary file no other program can find, gone when it is closed.
int UnnamedTemporary(const std::string& name) {
  const std::string folder = std::filesystem::temp_directory_path().string();
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a named one, unlinked at once.
  std::string pattern = folder + "/asctool-play-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw ToolError(name, std::string("cannot keep it: ") + std::strerror(errno));
  ::unlink(pattern.c_str());
  return fd;
}

// Waits for `fd` to have data or end, a tenth of a second at a time, so
// that an interrupt ends the wait.
void WaitReadable(int fd, const std::string& name) {
  for (;;) {
    if (Interrupted()) throw ToolError(name, "interrupted");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) return;  // the read that follows tells what is wrong
  }
}

}  // namespace

SpooledInput::SpooledInput(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ToolError(name, std::string("cannot read: ") + std::strerror(errno));
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    throw ToolError(name, "a device, not a video, a picture or a frame file");
  if (S_ISREG(info.st_mode)) {
    // Read where it is, through a descriptor of its own; the input is left at
    // its end, as a copy would have left it, so no byte of it is taken for a key.
    kept_ = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (kept_ >= 0) {
      ::lseek(fd, 0, SEEK_END);
      path_ = "/proc/self/fd/" + std::to_string(kept_);
      return;
    }
  }
  kept_ = UnnamedTemporary(name);
  path_ = "/proc/self/fd/" + std::to_string(kept_);
  char buffer[65536];
  std::uint64_t kept = 0;
  for (;;) {
    WaitReadable(fd, name);
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      const int error = errno;
      ::close(kept_);
      throw ToolError(name, std::string("cannot read: ") + std::strerror(error));
    }
    if (n == 0) break;
    kept += static_cast<std::uint64_t>(n);
    if (kept > MaxSpooledBytes) {
      ::close(kept_);
      throw ToolError(name, "more than 4 GiB, more than play keeps of a pipe (give it as a file)");
    }
    if (const int error = WriteAll(kept_, buffer, static_cast<std::size_t>(n)); error != 0) {
      ::close(kept_);
      throw ToolError(name, std::string("cannot keep it: ") + std::strerror(error));
    }
  }
}

SpooledInput::~SpooledInput() {
  if (kept_ >= 0) ::close(kept_);
}
