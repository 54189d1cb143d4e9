// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

FrameFileReader::FrameFileReader(int fd, bool owned) : fd_(fd), owned_(owned) {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    openError_ = errno;
    return;
  }
  if (S_ISDIR(st.st_mode)) openError_ = EISDIR;
  seekable_ = S_ISREG(st.st_mode);
  if (seekable_) size_ = static_cast<std::uint64_t>(st.st_size);
}

FrameFileReader::~FrameFileReader() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

FrameFileReader::FrameFileReader(FrameFileReader&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      seekable_(other.seekable_),
      openError_(other.openError_),
      size_(other.size_),
      ended_(other.ended_),
      ahead_(std::move(other.ahead_)),
      previous_(other.previous_),
      next_(other.next_) {
  other.fd_ = -1;
  other.owned_ = false;
}

std::optional<FrameFileShape> FrameFileReader::Shape() const {
  if (seekable_) return FrameFileShape{size_};
  if (ended_ && ahead_.empty()) return FrameFileShape{size_};
  return std::nullopt;
}

int FrameFileReader::Fill(std::size_t count) {
  std::uint8_t buffer[16384];
  while (ahead_.size() < count && !ended_) {
    const std::size_t want = std::min(sizeof buffer, count - ahead_.size());
    const ssize_t got = ::read(fd_, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) {
      ended_ = true;
      break;
    }
    ahead_.insert(ahead_.end(), buffer, buffer + got);
    if (size_ + ahead_.size() > StreamLimit) return EFBIG;
  }
  return 0;
}

std::size_t FrameFileReader::ReadStream(std::uint8_t* into, std::size_t count, int& error) {
  std::size_t done = std::min(count, ahead_.size());
  std::copy_n(ahead_.begin(), done, into);
  ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(done));
  while (done < count && !ended_) {
    const ssize_t got = ::read(fd_, into + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) ended_ = true;
    done += static_cast<std::size_t>(got);
  }
  size_ += done;
  if (error == 0 && size_ > StreamLimit) error = EFBIG;
  return done;
}

FrameRead FrameFileReader::Peek(std::uint8_t* into, std::size_t count) {
  if (openError_ != 0) return {0, openError_};
  if (seekable_) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_, into + done, count - done, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {done, errno};
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return {done, 0};
  }
  if (next_ > 0) return {0, ESPIPE};
  const int error = Fill(count);
  const std::size_t done = std::min(count, ahead_.size());
  std::copy_n(ahead_.begin(), done, into);
  return {done, error};
}

FrameRead FrameFileReader::IsStill(bool& still) {
  if (openError_ != 0) return {0, openError_};
  if (seekable_) {
    still = FrameFileShape{size_}.Still();
    return {};
  }
  if (next_ > 0) return {0, ESPIPE};
  const int error = Fill(FrameBytes + 1);
  still = ended_ && ahead_.size() == FrameBytes;
  return {0, error};
}

FrameRead FrameFileReader::Next(ScreenFrame& screen) {
  if (openError_ != 0) return {0, openError_};
  FrameRead read;
  if (seekable_) {
    const FrameFileShape shape{size_};
    if (next_ >= shape.ShownFrameCount()) return {};
    const std::uint64_t at = next_ * FrameBytes;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(FrameBytes, size_ - at));
    while (read.bytes < want) {
      const ssize_t got =
          ::pread(fd_, screen.data() + read.bytes, want - read.bytes, static_cast<off_t>(at + read.bytes));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read.error = errno;
        break;
      }
      if (got == 0) break;  // cut short since it was opened
      read.bytes += static_cast<std::size_t>(got);
    }
  } else {
    read.bytes = ReadStream(screen.data(), FrameBytes, read.error);
    if (read.bytes == FrameBytes) previous_ = screen;
  }
  if (read.bytes > 0) ++next_;
  return read;
}

FrameRead FrameFileReader::ScreenOf(std::uint64_t index, ScreenFrame& screen) {
  screen = BlankFrame();
  if (openError_ != 0) return {0, openError_};
  if (seekable_) {
    if (index >= FrameFileShape{size_}.ShownFrameCount()) return {};
    // Only the frame before can show through a partial frame.
    next_ = index > 0 ? index - 1 : 0;
  } else if (next_ > index) {
    return {0, ESPIPE};
  } else if (next_ > 0) {
    screen = previous_;
  }
  FrameRead read;
  while (next_ <= index) {
    read = Next(screen);
    if (read.error != 0 || read.bytes == 0) return read;
  }
  return read;
}
