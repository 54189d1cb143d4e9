// SPDX-License-Identifier: GPL-2.0-or-later
// Files of one-byte records bound to a name, with one program-wide pending
// error code in DOS numbering.
//
// Host failures map to DOS error numbers as follows (DosErrorFromErrno):
//   ENOENT  -> 2 (file not found) when the directory exists, else 3
//   ENOTDIR, ENAMETOOLONG, ELOOP -> 3 (path not found)
//   EMFILE, ENFILE -> 4 (too many open files)
//   EACCES, EPERM, EROFS, EISDIR, ETXTBSY, and any other failure -> 5 (access denied)
// and, like DOS, a read or write on a file that is not open is 103, a read
// that delivers fewer bytes than asked (no count taken) is 100, a short write 101.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

#include "dos_error.h"

// How an existing file is opened by OpenFile: 0 read only, 1 write only, 2 both.
inline constexpr std::uint8_t OpenReadOnly = 0;
inline constexpr std::uint8_t OpenWriteOnly = 1;
inline constexpr std::uint8_t OpenReadWrite = 2;
extern std::uint8_t FileOpenMode;  // 2 at start

// The code left by the last file operation, 0 when it succeeded. Every
// operation but BindFile sets it, so an earlier failure is never seen by a
// later operation.
extern std::uint16_t PendingIoError;

// A file of one-byte records. The descriptor is released when the value
// goes away, so the end of the program releases a file nobody closed.
struct DosFile {
  std::string name;
  int fd = -1;
  std::uint32_t position = 0;

  DosFile() = default;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile();
  bool IsOpen() const { return fd >= 0; }
};

void BindFile(DosFile& file, std::string_view name);
// Creates the file, or cuts an existing one to zero length, and opens it.
void CreateFile(DosFile& file);
// Opens an existing file in FileOpenMode; an open file is closed first.
void OpenFile(DosFile& file);
// Reads up to count bytes; fewer than count is the pending error 100.
void ReadBlock(DosFile& file, void* destination, std::uint32_t count);
// Reads up to count bytes and hands back how many came; a short read is no error.
std::uint32_t ReadBlockCounted(DosFile& file, void* destination, std::uint32_t count);
// Writes count bytes; fewer written is the pending error 101.
void WriteBlock(DosFile& file, const void* source, std::uint32_t count);
void SetPosition(DosFile& file, std::uint32_t position);
// Size in bytes; 0 (and error 103) when the file is not open.
std::uint32_t FileSize(DosFile& file);
// Position at or past the size; false (and error 103) when not open.
bool EndOfFile(DosFile& file);
void CloseFile(DosFile& file);

std::uint16_t DosErrorFromErrno(int error, std::string_view path);

// The directory a path names a file in: "." for a bare name.
std::string DirectoryOf(std::string_view path);

// The I/O check that follows each tested operation: a pending error is the
// run-time error stop with that code.
void CheckIo(std::source_location where = std::source_location::current());
