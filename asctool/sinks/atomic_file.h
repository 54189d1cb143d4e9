// SPDX-License-Identifier: GPL-2.0-or-later
// An output of the tool over the runtime's safe writer (replace_file.h): a
// file appears under its name only when complete, links are written
// through, devices and pipes written directly, and "-" is standard output.
// Every failure is one ToolError naming the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "replace_file.h"

class AtomicFile {
 public:
  // Creates the temporary file (or opens the device); ToolError "cannot
  // write" when it cannot.
  explicit AtomicFile(std::string path);
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Write(std::span<const std::uint8_t> bytes);
  void Write(const void* data, std::size_t size);
  // Cuts what has been written so far to `size` bytes (not on a stream).
  void Truncate(std::uint64_t size);
  std::uint64_t Size() const { return file_.Size(); }
  // False when the bytes go straight out (a device, a pipe, standard
  // output): what is written cannot be taken back.
  bool Replaces() const { return file_.Replaces(); }
  // Flushes, closes and puts the file under its name.
  void Commit();

  const std::string& path() const { return path_; }

 private:
  [[noreturn]] void Fail(const WriteFailure& failure);

  std::string path_;
  ReplaceFile file_;
};

// ToolError when `out` is the same file as one of `inputs` (same device and
// inode, whatever the path or link); "-" is standard output or input. Run
// before anything is written.
void RefuseOverwritingInput(const std::string& out, const std::vector<std::string>& inputs);
