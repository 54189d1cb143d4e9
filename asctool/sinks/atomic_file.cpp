#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace {

std::string CannotWrite(int error) { return std::string("cannot write: ") + std::strerror(error); }

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  // The temporary file lives in the destination's folder so that the rename
  // stays on one file system and cannot fail half-way.
  const std::size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  if (base.empty()) throw ToolError(path_, CannotWrite(EISDIR));
  struct stat existing {};
  if (stat(path_.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
    throw ToolError(path_, CannotWrite(EISDIR));
  std::string pattern = folder + "." + base + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) throw ToolError(path_, CannotWrite(errno));
  temp_path_.assign(name.data());
  // mkstemp makes the file private; an output should get the usual mode.
  fchmod(fd_, 0666 & ~CurrentUmask());
}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

void AtomicFile::Fail(int error) {
  Discard();
  throw ToolError(path_, CannotWrite(error));
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

void AtomicFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) throw ToolError(path_, CannotWrite(EBADF));
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, at, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
    }
    at += n;
    size -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
}

void AtomicFile::Truncate(std::uint64_t size) {
  if (fd_ < 0) throw ToolError(path_, CannotWrite(EBADF));
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail(errno);
  if (lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) Fail(errno);
  size_ = size;
}

void AtomicFile::Commit() {
  if (fd_ < 0) throw ToolError(path_, CannotWrite(EBADF));
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) Fail(errno);
  if (rename(temp_path_.c_str(), path_.c_str()) != 0) Fail(errno);
  temp_path_.clear();
}
