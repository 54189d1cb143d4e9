// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's input picture: a 320x200 uncompressed Windows bitmap of 4,
// 8 or 24 bits per pixel, held as three byte planes, red, green and blue;
// and the decisions that take a file's bytes into them. Nothing here ends
// the program (bitmap.h does that), so it serves tools and fuzzing alike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr int PictureWidth = 320, PictureHeight = 200;
inline constexpr std::size_t PlaneBytes = std::size_t{PictureWidth} * PictureHeight;

// Plane 0 red, 1 green, 2 blue; pixel (x, y) is byte y * 320 + x, y = 0 the top.
struct ImagePlanes {
  std::array<std::array<std::uint8_t, PlaneBytes>, 3> planes{};

  std::uint8_t* plane(int c) { return planes.at(static_cast<std::size_t>(c)).data(); }
  const std::uint8_t* plane(int c) const { return planes.at(static_cast<std::size_t>(c)).data(); }
};

enum class BitmapStatus {
  Loaded,   // every pixel of the planes holds the picture
  Refused,  // not a picture the converter takes; `reason` says why
  Failed,   // a file operation (or the heap) failed; `code` is the run-time error code
};

struct BitmapResult {
  BitmapStatus status = BitmapStatus::Loaded;
  std::uint16_t code = 0;
  std::string reason;  // e.g. "width 640, not 320"
};

// Where the bytes come from: an open file, or memory.
class BitmapSource {
 public:
  virtual ~BitmapSource() = default;
  // All `count` bytes, or false with the failure's code (100 when the file ends first).
  virtual bool ReadAll(void* destination, std::uint32_t count, std::uint16_t& code) = 0;
  // Up to `count` bytes, `delivered` of them; a short read is no failure.
  virtual bool ReadSome(void* destination, std::uint32_t count, std::uint32_t& delivered,
                        std::uint16_t& code) = 0;
  virtual bool Seek(std::uint32_t position, std::uint16_t& code) = 0;
};

// The header tests in their order, the palette after the information
// header, and the rows, bottom row first. A picture that is not loaded
// leaves the planes in no particular state.
BitmapResult DecodeBitmap(BitmapSource& source, ImagePlanes& picture);

// The same for a whole file in memory; reentrant.
BitmapResult DecodeBitmap(std::span<const std::uint8_t> file, ImagePlanes& picture);

// A stored row of PictureWidth 24-bit pixels, blue, green, red, into the
// three planes.
void SplitRow(const std::uint8_t* row, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue);
