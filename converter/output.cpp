#include "output.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fileops.h"
#include "runerror.h"

namespace {

// Creating a file in a directory that is gone is "path not found".
std::uint16_t CreateError(int error, const std::string& path) {
  if (error == ENOENT) return DosError::PathNotFound;
  return DosErrorFromErrno(error, path);
}

bool NobodyMayWrite(const struct stat& st) {
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// While a temporary exists, the signals that end the program wait, so no
// temporary outlives an interrupted run.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

// A temporary file beside the output, removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string_view name) : path_(TemporaryPattern(name)) {
    fd_ = ::mkstemp(path_.data());
    if (fd_ < 0) RunError(CreateError(errno, path_));
  }
  ~TemporaryFile() { Remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // The descriptor now belongs to someone who closes it.
  void ReleaseDescriptor() { fd_ = -1; }
  void Committed() { path_.clear(); }

  void Remove() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  [[noreturn]] void Fail(std::uint16_t code) {
    Remove();
    RunError(code);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

std::string TemporaryPattern(std::string_view name) { return std::string(name) + ".XXXXXX"; }

void ProbeOutput(std::string_view name) {
  const std::string path(name);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A read-only file refuses to be replaced, whoever runs the program.
    if (S_ISDIR(st.st_mode) || NobodyMayWrite(st)) RunError(DosError::AccessDenied);
    if (::access(path.c_str(), W_OK) != 0) RunError(DosErrorFromErrno(errno, path));
  } else if (errno != ENOENT) {
    RunError(DosErrorFromErrno(errno, path));
  }
  const std::string directory = DirectoryOf(name);
  if (::stat(directory.c_str(), &st) != 0) RunError(CreateError(errno, directory));
  if (NobodyMayWrite(st)) RunError(DosError::AccessDenied);

  EndingSignalsHeld held;
  TemporaryFile probe(name);
}

void WriteFrameFile(std::string_view name, const ScreenFrame& frame) {
  const std::string path(name);
  struct stat old {};
  const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();

  EndingSignalsHeld held;
  TemporaryFile temporary(name);
  if (::fchmod(temporary.fd(), mode) != 0) temporary.Fail(DosErrorFromErrno(errno, temporary.path()));

  DosFile file;
  BindFile(file, temporary.path());
  file.fd = temporary.fd();
  temporary.ReleaseDescriptor();
  WriteBlock(file, frame.data(), static_cast<std::uint32_t>(frame.size()));
  if (PendingIoError != 0) temporary.Fail(PendingIoError);
  // On the disk before it takes the name, so a crash leaves the old or the new frame.
  if (::fsync(file.fd) != 0)
    temporary.Fail(errno == ENOSPC || errno == EDQUOT ? DosError::DiskWrite
                                                      : DosErrorFromErrno(errno, file.name));
  CloseFile(file);
  if (PendingIoError != 0) temporary.Fail(PendingIoError);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0)
    temporary.Fail(CreateError(errno, path));
  temporary.Committed();
}
