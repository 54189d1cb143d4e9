// SPDX-License-Identifier: GPL-2.0-or-later
#include "replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "fileops.h"
#include "interrupt_end.h"
#include "write_all.h"

namespace {

NamingCalls& CallsInUse() {
  static NamingCalls calls = SystemNamingCalls();
  return calls;
}

using Step = WriteFailure::Step;

// The one named temporary of this process, for the ends that skip destructors.
char g_pending[PATH_MAX];
volatile std::sig_atomic_t g_hasPending = 0;

void SetPending(const std::string& path) {
  g_hasPending = 0;
  if (path.size() >= sizeof g_pending) return;
  std::memcpy(g_pending, path.c_str(), path.size() + 1);
  g_hasPending = 1;
  SetInterruptCleanup(&RemovePendingTemporary);
}

void ClearPending() { g_hasPending = 0; }

// While a temporary has a name, the signals that end a program wait, so
// that it either keeps its old output or gets the new one.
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

std::string BaseName(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "DIR/" or "" for a bare name, so that names are joined without a "./".
std::string DirectoryPrefix(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

constexpr char SuffixLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t SuffixLength = 6;

// The target's name as its temporaries carry it: a long one is cut, and a
// hash of the whole keeps apart names that start alike, so that the
// temporary's name (dot, name, dot, pid, dot, suffix) stays within NAME_MAX.
std::string NameInTemporary(std::string_view base) {
  constexpr std::size_t PidDigits = 7;  // pid_max is at most 2^22
  constexpr std::size_t Room = NAME_MAX - 3 - PidDigits - SuffixLength;
  if (base.size() <= Room) return std::string(base);
  std::uint32_t hash = 2166136261u;
  for (const char c : base) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char tail[10];
  std::snprintf(tail, sizeof tail, "~%08x", hash);
  return std::string(base.substr(0, Room - 9)) + tail;
}

std::string RandomSuffix() {
  static constexpr std::string_view Letters = SuffixLetters;
  static std::uint64_t state = 0;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  state +=
      static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(getpid());
  std::uint64_t x = state;
  std::string suffix(SuffixLength, 'A');
  for (char& c : suffix) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    c = Letters[x % Letters.size()];
  }
  return suffix;
}

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The file a write to `path` lands in, links followed. `exists` tells
// whether it is there, and `st` what it is.
WriteFailure ResolveTarget(std::string_view given, std::string& target, bool& exists, struct stat& st) {
  const std::string path(given);
  if (::stat(path.c_str(), &st) == 0) {
    exists = true;
    if (!S_ISLNK(st.st_mode) && S_ISREG(st.st_mode)) {
      struct stat own {};
      if (::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real == nullptr) return {errno, Step::Open, path};
        target = real;
        std::free(real);
        return {};
      }
    }
    target = path;
    return {};
  }
  if (errno != ENOENT) return {errno, Step::Open, path};
  // Nothing there, or a dangling link: the name the links end in is created.
  exists = false;
  std::string at = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat own {};
    if (::lstat(at.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) {
      target = at;
      return {};
    }
    char link[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), link, sizeof link - 1);
    if (n < 0) return {errno, Step::Open, path};
    const std::string to(link, static_cast<std::size_t>(n));
    at = to.starts_with('/') ? to : DirectoryPrefix(at) + to;
  }
  return {ELOOP, Step::Open, path};
}

// The largest pid the system gives (pid_max), read once.
long MostPid() {
  static const long most = [] {
    long value = 4194304;  // the kernel's own ceiling
    if (FILE* f = std::fopen("/proc/sys/kernel/pid_max", "re")) {
      long read = 0;
      if (std::fscanf(f, "%ld", &read) == 1 && read > 0) value = read;
      std::fclose(f);
    }
    return value;
  }();
  return most;
}

// Whether `name` is one this program gives a temporary beside the target
// whose prefix is `prefix`: the pid as the system writes one, then exactly
// the suffix it draws. The user's own ".NAME.123.old" stays out of reach.
bool IsTemporaryName(std::string_view name, std::string_view prefix, pid_t& pid) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  const auto dot = name.find('.');
  if (dot == 0 || dot == std::string_view::npos || name[0] == '0' || name.size() - dot - 1 != SuffixLength)
    return false;
  long value = 0;
  for (const char c : name.substr(0, dot)) {
    if (c < '0' || c > '9' || value > MostPid()) return false;
    value = value * 10 + (c - '0');
  }
  if (value > MostPid()) return false;
  for (const char c : name.substr(dot + 1))
    if (c == '\0' || std::strchr(SuffixLetters, c) == nullptr) return false;
  pid = static_cast<pid_t>(value);
  return pid > 0;
}

// The writer holds this lock on its temporary while it lives, whatever pid
// namespace it is in; a sweep takes only what it can lock itself.
bool HoldWriterLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Seconds since the epoch when process `pid` started, or -1.
double ProcessStart(pid_t pid) {
  static double bootTime = -1;
  if (bootTime < 0) {
    if (FILE* f = std::fopen("/proc/stat", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f) != nullptr) {
        long long btime = 0;
        if (std::sscanf(line, "btime %lld", &btime) == 1) bootTime = static_cast<double>(btime);
      }
      std::fclose(f);
    }
    if (bootTime < 0) return -1;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "re");
  if (f == nullptr) return -1;
  char text[1024];
  const std::size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // The command name may hold spaces and parentheses: fields follow the last ')'.
  const char* at = std::strrchr(text, ')');
  if (at == nullptr) return -1;
  unsigned long long start = 0;
  // Fields 3 to 21 skipped, field 22 the start in clock ticks after boot.
  if (std::sscanf(at + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &start) != 1)
    return -1;
  return bootTime + static_cast<double>(start) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double Seconds(const timespec& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool WriterGone(pid_t pid, const struct stat& st) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  // The pid is taken: by the writer, or by a process started after the
  // temporary got its name (the link count change set its ctime).
  const double started = ProcessStart(pid);
  return started > 0 && started > Seconds(st.st_ctim) + 1.0;
}

}  // namespace

std::string TemporaryPrefix(std::string_view target, pid_t pid) {
  return DirectoryPrefix(target) + "." + NameInTemporary(BaseName(target)) + "." + std::to_string(pid) + ".";
}

void RemoveStaleTemporaries(std::string_view target) {
  const std::string directory = DirectoryOf(target);
  const std::string prefix = "." + NameInTemporary(BaseName(target)) + ".";
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const pid_t self = ::getpid();
  const uid_t user = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!IsTemporaryName(entry->d_name, prefix, pid) || pid == self) continue;
    const int fd =
        ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {
    }, named{};
    // Only the user's own, with no other name, that no writer holds.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == user && st.st_nlink == 1 &&
        Seconds(now) - Seconds(st.st_ctim) >= StaleTemporarySeconds && HoldWriterLock(fd, F_RDLCK) &&
        WriterGone(pid, st) && ::fstatat(::dirfd(dir), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == st.st_ino && named.st_dev == st.st_dev)
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(dir);
}

void RemovePendingTemporary() {
  if (g_hasPending == 0) return;
  g_hasPending = 0;
  ::unlink(g_pending);
}

WriteFailure ReplaceFile::Failed(Step step, int error, const std::string& path) const {
  return WriteFailure{error, step, path.empty() ? target_ : path};
}

WriteFailure ReplaceFile::Open(std::string_view path, ReplaceOptions options) {
  Discard();
  size_ = 0;
  struct stat st {};
  if (const WriteFailure f = ResolveTarget(path, target_, targetExists_, st)) return f;
  if (targetExists_ && S_ISDIR(st.st_mode)) return Failed(Step::Open, EISDIR, std::string(path));
  if (targetExists_ && !S_ISREG(st.st_mode)) return OpenDirect(path, st.st_mode & S_IFMT);

  RemoveStaleTemporaries(target_);
  const std::string directory = DirectoryOf(target_);
  // The unnamed file is linked into place through /proc; without it, a name.
  if (options.unnamed && ::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      HoldWriterLock(fd_, F_WRLCK);  // before it has a name
      kind_ = Kind::Unnamed;
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      const int error = errno;
      // A directory that was removed while in use refuses with EPERM.
      struct stat dir {};
      if (::stat(directory.c_str(), &dir) == 0 && dir.st_nlink == 0)
        return Failed(Step::Create, ENOENT, target_);
      return Failed(Step::Create, error, target_);
    }
  }
  if (fd_ < 0) {
    const std::string prefix = TemporaryPrefix(target_, ::getpid());
    for (int attempt = 0; fd_ < 0; ++attempt) {
      std::string name = prefix + RandomSuffix();
      fd_ = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd_ < 0 && (errno != EEXIST || attempt == 100)) return Failed(Step::Create, errno, target_);
      if (fd_ >= 0) temporary_ = std::move(name);
    }
    HoldWriterLock(fd_, F_WRLCK);
    SetPending(temporary_);
    kind_ = Kind::Named;
  }
  if (targetExists_) {
    // The owner first: a change of owner clears the set-id bits.
    if (::geteuid() == 0 && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, st.st_uid, st.st_gid);
    }
    if (::fchmod(fd_, st.st_mode & 07777) != 0) {
      const int error = errno;
      Discard();
      return Failed(Step::Create, error, target_);
    }
  }
  return {};
}

WriteFailure ReplaceFile::OpenDirect(std::string_view given, mode_t type) {
  const std::string path(given);
  if (type == S_IFSOCK) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Failed(Step::Open, ENAMETOOLONG, path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Failed(Step::Open, errno, path);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      Discard();
      return Failed(Step::Open, error, path);
    }
  } else {
    fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Failed(Step::Open, errno, path);
  }
  kind_ = Kind::Direct;
  return {};
}

WriteFailure ReplaceFile::OpenStandardOutput() {
  Discard();
  size_ = 0;
  target_ = "-";
  targetExists_ = true;
  fd_ = STDOUT_FILENO;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int error = errno;
    fd_ = -1;
    return Failed(Step::Open, error, target_);
  }
  kind_ = Kind::StandardOutput;
  return {};
}

WriteFailure ReplaceFile::Write(const void* data, std::size_t size) {
  if (fd_ < 0) return Failed(Step::Write, EBADF, target_);
  std::size_t done = 0;
  const int error = WriteAll(fd_, data, size, &done);
  size_ += done;
  if (error != 0) return Failed(Step::Write, error, target_);
  return {};
}

WriteFailure ReplaceFile::Truncate(std::uint64_t size) {
  if (fd_ < 0) return Failed(Step::Write, EBADF, target_);
  if (size == size_) return {};
  if (!Replaces()) return Failed(Step::Write, ESPIPE, target_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0 || ::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0)
    return Failed(Step::Write, errno, target_);
  size_ = size;
  return {};
}

const NamingCalls& SystemNamingCalls() {
  static const NamingCalls calls{::fsync, ::linkat, ::rename};
  return calls;
}

NamingCalls UseNamingCalls(const NamingCalls& calls) {
  const NamingCalls before = CallsInUse();
  CallsInUse() = calls;
  return before;
}

WriteFailure ReplaceFile::NameUnnamed() {
  const std::string self = ProcFdPath(fd_);
  // A new file takes its name at once; where one stands, the name is taken
  // by a temporary that then replaces it in one step.
  if (!targetExists_) {
    if (CallsInUse().link(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return {};
    if (errno != EEXIST) return Failed(Step::Name, errno, target_);
  }
  const std::string prefix = TemporaryPrefix(target_, ::getpid());
  EndingSignalsHeld held;
  for (int attempt = 0;; ++attempt) {
    std::string name = prefix + RandomSuffix();
    if (CallsInUse().link(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_ = std::move(name);
      break;
    }
    if (errno != EEXIST || attempt == 100) return Failed(Step::Name, errno, target_);
  }
  SetPending(temporary_);
  if (CallsInUse().rename(temporary_.c_str(), target_.c_str()) != 0)
    return Failed(Step::Name, errno, target_);
  ClearPending();
  temporary_.clear();
  return {};
}

WriteFailure ReplaceFile::Commit() {
  if (fd_ < 0) return Failed(Step::Close, EBADF, target_);
  WriteFailure failure;
  switch (kind_) {
    case Kind::StandardOutput:
      fd_ = -1;
      kind_ = Kind::None;
      return {};
    case Kind::Direct:
      if (::close(fd_) != 0 && errno != EINTR) failure = Failed(Step::Close, errno, target_);
      fd_ = -1;
      kind_ = Kind::None;
      return failure;
    case Kind::Unnamed:
    case Kind::Named:
    case Kind::None:
      break;
  }
  // On the disk before it takes the name, so a crash leaves the old file or the new.
  if (CallsInUse().sync(fd_) != 0 && errno != EINVAL && errno != EROFS)
    failure = Failed(Step::Sync, errno, target_);
  if (!failure && kind_ == Kind::Unnamed) failure = NameUnnamed();
  const int closed = ::close(fd_);
  const int closeError = errno;
  fd_ = -1;
  if (!failure && closed != 0 && closeError != EINTR) failure = Failed(Step::Close, closeError, target_);
  if (!failure && kind_ == Kind::Named) {
    EndingSignalsHeld held;
    if (CallsInUse().rename(temporary_.c_str(), target_.c_str()) != 0) {
      failure = Failed(Step::Name, errno, target_);
    } else {
      ClearPending();
      temporary_.clear();
    }
  }
  Discard();
  return failure;
}

void ReplaceFile::Discard() {
  if (fd_ >= 0 && kind_ != Kind::StandardOutput) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) {
    ClearPending();
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  kind_ = Kind::None;
}
