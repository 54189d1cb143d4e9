// SPDX-License-Identifier: GPL-2.0-or-later
#include "fileops.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runerror.h"
#include "write_all.h"

std::uint8_t FileOpenMode = OpenReadWrite;
std::uint16_t PendingIoError = 0;

namespace {

void Fail(std::uint16_t code) { PendingIoError = code; }

bool DirectoryOfExists(std::string_view path) {
  // A bare name lies in the current directory, which may have been removed.
  const std::string dir = DirectoryOf(path);
  struct stat st {};
  // A removed directory still answers stat while it is in use, with no links left.
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_nlink > 0;
}

void CloseDescriptor(DosFile& file) {
  if (file.fd >= 0) ::close(file.fd);
  file.fd = -1;
  file.position = 0;
}

// The size of an open file, as DOS gives it: 32 bits.
bool QuerySize(const DosFile& file, std::uint32_t& size) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return false;
  size = static_cast<std::uint32_t>(st.st_size);
  return true;
}

}  // namespace

DosFile::~DosFile() { CloseDescriptor(*this); }

std::string DirectoryOf(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::uint16_t DosErrorFromErrno(int error, std::string_view path) {
  switch (error) {
    case ENOENT:
      return DirectoryOfExists(path) ? DosError::FileNotFound : DosError::PathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosError::PathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::TooManyOpenFiles;
    default:
      return DosError::AccessDenied;
  }
}

void BindFile(DosFile& file, std::string_view name) {
  CloseDescriptor(file);
  file.name = std::string(name);
}

namespace {

void OpenWith(DosFile& file, int flags) {
  PendingIoError = 0;
  CloseDescriptor(file);
  if (file.name.empty()) {
    Fail(DosError::FileNotFound);
    return;
  }
  // Opening a FIFO waits for its other end; the programs never wait on an
  // open (a key must still end a player), so the open does not block and
  // the reads and writes that follow do.
  const int fd = ::open(file.name.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    Fail(DosErrorFromErrno(errno, file.name));
    return;
  }
  // DOS cannot open a directory as a file.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    Fail(DosError::AccessDenied);
    return;
  }
  // A regular file never blocks; anything else reads and writes as usual.
  if (!S_ISREG(st.st_mode)) {
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  file.fd = fd;
  file.position = 0;
}

}  // namespace

void CreateFile(DosFile& file) { OpenWith(file, O_RDWR | O_CREAT | O_TRUNC); }

void OpenFile(DosFile& file) {
  int flags = O_RDWR;
  if (FileOpenMode == OpenReadOnly) flags = O_RDONLY;
  if (FileOpenMode == OpenWriteOnly) flags = O_WRONLY;
  OpenWith(file, flags);
}

std::uint32_t ReadBlockCounted(DosFile& file, void* destination, std::uint32_t count) {
  PendingIoError = 0;
  if (!file.IsOpen()) {
    Fail(DosError::FileNotOpen);
    return 0;
  }
  auto* out = static_cast<unsigned char*>(destination);
  std::uint32_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(file.fd, out + done, count - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail(DosErrorFromErrno(errno, file.name));
      break;
    }
    if (got == 0) break;
    done += static_cast<std::uint32_t>(got);
  }
  file.position += done;
  return done;
}

void ReadBlock(DosFile& file, void* destination, std::uint32_t count) {
  const std::uint32_t got = ReadBlockCounted(file, destination, count);
  if (PendingIoError == 0 && got < count) Fail(DosError::DiskRead);
}

void WriteBlock(DosFile& file, const void* source, std::uint32_t count) {
  PendingIoError = 0;
  if (!file.IsOpen()) {
    Fail(DosError::FileNotOpen);
    return;
  }
  std::size_t done = 0;
  // Any failure part way is a full disk to DOS: fewer written.
  const int error = WriteAll(file.fd, source, count, &done);
  file.position += static_cast<std::uint32_t>(done);
  if (error != 0) Fail(DosError::DiskWrite);
}

void SetPosition(DosFile& file, std::uint32_t position) {
  PendingIoError = 0;
  if (!file.IsOpen()) {
    Fail(DosError::FileNotOpen);
    return;
  }
  if (::lseek(file.fd, static_cast<off_t>(position), SEEK_SET) < 0) {
    Fail(DosErrorFromErrno(errno, file.name));
    return;
  }
  file.position = position;
}

std::uint32_t FileSize(DosFile& file) {
  PendingIoError = 0;
  std::uint32_t size = 0;
  if (!file.IsOpen() || !QuerySize(file, size)) {
    Fail(DosError::FileNotOpen);
    return 0;
  }
  return size;
}

bool EndOfFile(DosFile& file) {
  PendingIoError = 0;
  std::uint32_t size = 0;
  if (!file.IsOpen() || !QuerySize(file, size)) {
    Fail(DosError::FileNotOpen);
    return false;
  }
  return file.position >= size;
}

void CloseFile(DosFile& file) {
  PendingIoError = 0;
  if (!file.IsOpen()) {
    Fail(DosError::FileNotOpen);
    return;
  }
  const int result = ::close(file.fd);
  file.fd = -1;
  file.position = 0;
  if (result != 0 && errno != EINTR) Fail(DosErrorFromErrno(errno, file.name));
}

void CheckIo(std::source_location where) {
  if (PendingIoError != 0) RunError(PendingIoError, where);
}
