// An output that appears under its name only when it is complete: the bytes
// go to a temporary file beside it, renamed over the name by Commit. Until
// then an earlier file of that name is untouched, and a failure (or the
// value going away uncommitted) removes the temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

class AtomicFile {
 public:
  // Creates the temporary file; ToolError "cannot write" when it cannot.
  explicit AtomicFile(std::string path);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes);
  void Write(const void* data, std::size_t size);
  // Cuts what has been written so far to `size` bytes.
  void Truncate(std::uint64_t size);
  std::uint64_t Size() const { return size_; }
  // Flushes, closes and renames over the destination.
  void Commit();

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void Fail(int error);
  void Discard();

  std::string path_;
  std::string temp_path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};
