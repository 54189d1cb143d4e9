// SPDX-License-Identifier: GPL-2.0-or-later
#include "bitmap.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

#include "fileops.h"
#include "runerror.h"

namespace {

// The shared file operations, each followed by the I/O check, which here
// hands the code back instead of ending the program.
class FileSource final : public BitmapSource {
 public:
  explicit FileSource(DosFile& file) : file_(file) {}

  bool ReadAll(void* destination, std::uint32_t count, std::uint16_t& code) override {
    ReadBlock(file_, destination, count);
    return Checked(code);
  }
  bool ReadSome(void* destination, std::uint32_t count, std::uint32_t& delivered,
                std::uint16_t& code) override {
    delivered = ReadBlockCounted(file_, destination, count);
    return Checked(code);
  }
  bool Seek(std::uint32_t position, std::uint16_t& code) override {
    SetPosition(file_, position);
    return Checked(code);
  }

 private:
  static bool Checked(std::uint16_t& code) {
    code = PendingIoError;
    return code == 0;
  }
  DosFile& file_;
};

BitmapResult Failure(std::uint16_t code) {
  BitmapResult result;
  result.status = BitmapStatus::Failed;
  result.code = code;
  return result;
}

}  // namespace

PlanesHolder NewImagePlanes() {
  void* const memory = ::mmap(nullptr, sizeof(ImagePlanes), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED) RunError(DosError::HeapOverflow);
  return PlanesHolder(new (memory) ImagePlanes());
}

void ReleasePlanes::operator()(ImagePlanes* planes) const {
  planes->~ImagePlanes();
  ::munmap(planes, sizeof(ImagePlanes));
}

BitmapResult ReadBitmap(std::string_view name, ImagePlanes& picture) {
  DosFile file;
  BindFile(file, name);
  FileOpenMode = OpenReadOnly;
  OpenFile(file);
  if (PendingIoError != 0) return Failure(PendingIoError);

  FileSource in(file);
  BitmapResult result = DecodeBitmap(in, picture);
  if (result.status != BitmapStatus::Loaded) return result;  // `file` closes as it goes
  CloseFile(file);
  if (PendingIoError != 0) return Failure(PendingIoError);
  return result;
}

std::string RefusalMessage(std::string_view name, const BitmapResult& result) {
  return std::string(name) + ": " + result.reason;
}

void LoadBitmap(std::string_view name, ImagePlanes& picture) {
  const BitmapResult result = ReadBitmap(name, picture);
  switch (result.status) {
    case BitmapStatus::Loaded:
      return;
    case BitmapStatus::Refused: {
      const std::string line = RefusalMessage(name, result) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::exit(1);
    }
    case BitmapStatus::Failed:
      RunError(result.code);
  }
}

void PixelOutOfRange(std::source_location where) { RunError(DosError::RangeCheck, where); }
