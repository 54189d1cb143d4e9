// SPDX-License-Identifier: GPL-2.0-or-later
#include "output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileops.h"
#include "replace_file.h"
#include "runerror.h"

namespace {

// Opened by the probe, written at the end: one file made per run.
ReplaceFile g_output;

// Creating a file in a directory that is gone is "path not found".
std::uint16_t CreateError(int error, const std::string& path) {
  if (error == ENOENT) return DosError::PathNotFound;
  return DosErrorFromErrno(error, path);
}

// The DOS code of a failed step of the writer.
std::uint16_t CodeOf(const WriteFailure& failure) {
  using Step = WriteFailure::Step;
  switch (failure.step) {
    case Step::Write:
      return DosError::DiskWrite;  // fewer bytes written than asked
    case Step::Sync:
      return failure.error == ENOSPC || failure.error == EDQUOT
                 ? DosError::DiskWrite
                 : DosErrorFromErrno(failure.error, failure.path);
    case Step::Create:
    case Step::Name:
      return CreateError(failure.error, failure.path);
    case Step::Open:
    case Step::Close:
    case Step::None:
      break;
  }
  return DosErrorFromErrno(failure.error, failure.path);
}

[[noreturn]] void Fail(const WriteFailure& failure) {
  const std::uint16_t code = CodeOf(failure);
  g_output.Discard();
  RunError(code);
}

bool NobodyMayWrite(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

std::string TemporaryPattern(std::string_view name) { return TemporaryPrefix(name, ::getpid()); }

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
  if (const WriteFailure failure = g_output.Open(name)) Fail(failure);
}

void WriteFrameFile(std::string_view name, const ScreenFrame& frame) {
  if (!g_output.IsOpen()) ProbeOutput(name);
  if (const WriteFailure failure = g_output.Write(frame.data(), frame.size())) Fail(failure);
  if (const WriteFailure failure = g_output.Commit()) Fail(failure);
}
