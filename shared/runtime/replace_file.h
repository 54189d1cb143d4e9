// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing a file safely, the one writer of every program's outputs.
//
// - The new bytes appear under the name only when complete: they go to an
//   unnamed file in the target's directory (O_TMPFILE) that is linked into
//   place at the end, or, where the file system cannot do that, to a named
//   temporary renamed over the target. Until then an earlier file stays as
//   it was; a failure or a discarded writer leaves nothing behind.
// - A symbolic link is written through: the file it leads to is replaced
//   (created, for a dangling link) and the link stays.
// - An existing device, FIFO or socket is opened and written directly,
//   never replaced.
// - An existing file keeps its mode (and, for root, its owner); a new one
//   gets the umask's.
// - Temporaries are named ".NAME.PID.XXXXXX" beside the target (a long
//   NAME cut, so the name stays within NAME_MAX), so no pattern ending in
//   the target's extension takes them; the writer holds a lock on its
//   temporary, and opening a target removes those of writers that are no
//   longer running.
//
// Failures come back as values; the programs turn them into their own
// reports.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What failed, on which file, and the errno. No failure: error 0.
struct WriteFailure {
  enum class Step { None, Open, Create, Write, Sync, Close, Name };
  int error = 0;
  Step step = Step::None;
  std::string path;
  explicit operator bool() const { return error != 0; }
};

struct ReplaceOptions {
  // Off: always a named temporary, as on file systems without O_TMPFILE.
  bool unnamed = true;
};

class ReplaceFile {
 public:
  ReplaceFile() = default;
  ~ReplaceFile() { Discard(); }
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  // Gets ready to replace `path`: the temporary exists (or the device is
  // open) when this succeeds, so a failure to create shows here.
  WriteFailure Open(std::string_view path, ReplaceOptions options = {});
  // Writes to standard output as it is; Commit leaves it open.
  WriteFailure OpenStandardOutput();

  WriteFailure Write(const void* data, std::size_t size);
  // Cuts what has been written to `size` bytes; a stream cannot be cut.
  WriteFailure Truncate(std::uint64_t size);
  // On the disk first (fsync), then under the target's name.
  WriteFailure Commit();
  // Drops what was written; nothing is left behind.
  void Discard();

  bool IsOpen() const { return fd_ >= 0; }
  // False for a device, a FIFO, a socket or standard output.
  bool Replaces() const { return kind_ == Kind::Unnamed || kind_ == Kind::Named; }
  std::uint64_t Size() const { return size_; }
  // The file that is replaced, links followed.
  const std::string& Target() const { return target_; }

 private:
  enum class Kind { None, Unnamed, Named, Direct, StandardOutput };
  WriteFailure Failed(WriteFailure::Step step, int error, const std::string& path) const;
  WriteFailure OpenDirect(std::string_view path, mode_t type);
  WriteFailure NameUnnamed();

  Kind kind_ = Kind::None;
  int fd_ = -1;
  bool targetExists_ = false;
  std::string target_;
  std::string temporary_;  // while a named temporary exists
  std::uint64_t size_ = 0;
};

// The calls that put a written file on the disk and under its name. A test
// may set its own (that record the order and call the system's) to see that
// the bytes reach the disk before the name does; one writer at a time then.
struct NamingCalls {
  int (*sync)(int fd);
  int (*link)(int fromDir, const char* from, int toDir, const char* to, int flags);
  int (*rename)(const char* from, const char* to);
};
// The system's fsync, linkat and rename.
const NamingCalls& SystemNamingCalls();
// Sets the calls in use and gives the ones before.
NamingCalls UseNamingCalls(const NamingCalls& calls);

// "DIR/.NAME.PID." for the target "DIR/NAME": the start of the names of
// the temporaries process `pid` makes beside it.
std::string TemporaryPrefix(std::string_view target, pid_t pid);

// Removes the temporaries beside `target` whose writers are gone: the name
// is exactly one this program makes, the file is the user's and has no
// other name, no writer holds its lock, and no process has the pid, or the
// one that has it started after the temporary got its name. A temporary
// named less than StaleTemporarySeconds ago stays (its writer may not hold
// the lock yet).
inline constexpr int StaleTemporarySeconds = 2;
void RemoveStaleTemporaries(std::string_view target);

// Removes this process's named temporary, if one exists. Safe in a signal
// handler; for the ends that skip destructors (the run-time error stop, the
// keyboard interrupt).
void RemovePendingTemporary();
