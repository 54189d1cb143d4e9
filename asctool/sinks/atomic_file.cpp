// SPDX-License-Identifier: GPL-2.0-or-later
#include "atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_error.h"

AtomicFile::AtomicFile(std::string path) : path_(std::move(path)) {
  const WriteFailure failure = path_ == "-" ? file_.OpenStandardOutput() : file_.Open(path_);
  if (failure) Fail(failure);
}

void AtomicFile::Fail(const WriteFailure& failure) {
  file_.Discard();
  throw ToolError(path_ == "-" ? "standard output" : path_,
                  std::string("cannot write: ") + std::strerror(failure.error));
}

void AtomicFile::Write(std::span<const std::uint8_t> bytes) { Write(bytes.data(), bytes.size()); }

void AtomicFile::Write(const void* data, std::size_t size) {
  if (const WriteFailure failure = file_.Write(data, size)) Fail(failure);
}

void AtomicFile::Truncate(std::uint64_t size) {
  if (const WriteFailure failure = file_.Truncate(size)) Fail(failure);
}

void AtomicFile::Commit() {
  if (Interrupted()) {
    file_.Discard();
    throw ToolError("", "interrupted");
  }
  if (const WriteFailure failure = file_.Commit()) Fail(failure);
}

namespace {

bool Identify(const std::string& path, int standardFd, struct stat& st) {
  if (path == "-") return ::fstat(standardFd, &st) == 0;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void RefuseOverwritingInput(const std::string& out, const std::vector<std::string>& inputs) {
  struct stat target {};
  if (!Identify(out, STDOUT_FILENO, target)) return;  // a new file is no input
  // A device (a terminal, /dev/null) is written, not replaced: it may well be an input too.
  if (!S_ISREG(target.st_mode)) return;
  for (const std::string& in : inputs) {
    struct stat source {};
    if (Identify(in, STDIN_FILENO, source) && source.st_dev == target.st_dev &&
        source.st_ino == target.st_ino)
      throw ToolError(out == "-" ? "standard output" : out,
                      "the same file as the input " + (in == "-" ? std::string("standard input") : in) +
                          ", not overwritten");
  }
}
