// SPDX-License-Identifier: GPL-2.0-or-later
#include "bitmap_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "cpu_features.h"
#include "dos_error.h"

namespace {

// The 14-byte file header and the first 40 bytes of the information header.
constexpr std::uint32_t FileHeaderBytes = 14;
constexpr std::uint32_t HeaderBytes = FileHeaderBytes + 40;
// Where the fields are in those 54 bytes.
constexpr std::size_t PixelOffsetField = 10;   // 32 bits: where the rows begin
constexpr std::size_t InfoSizeField = 14;      // 32 bits: size of the information header
constexpr std::size_t WidthField = 18;         // 32 bits, signed
constexpr std::size_t HeightField = 22;        // 32 bits, signed
constexpr std::size_t BitsPerPixelField = 28;  // 16 bits
constexpr std::size_t CompressionField = 30;   // 32 bits, 0 for none
// The widest row: 320 pixels of 24 bits.
constexpr std::uint32_t RowBufferBytes = 3 * PictureWidth;
constexpr int ChunkRows = 20;  // rows of a 24-bit picture read at a time
static_assert(PictureHeight % ChunkRows == 0);
constexpr std::uint16_t ShortRead = DosError::DiskRead;
constexpr std::uint16_t HeapExhausted = DosError::HeapOverflow;

std::uint32_t Le32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

BitmapResult Refusal(std::string reason) {
  BitmapResult result;
  result.status = BitmapStatus::Refused;
  result.reason = std::move(reason);
  return result;
}

BitmapResult Failure(std::uint16_t code) {
  BitmapResult result;
  result.status = BitmapStatus::Failed;
  result.code = code;
  return result;
}

// A position past the end reads nothing.
class MemorySource final : public BitmapSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool ReadAll(void* destination, std::uint32_t count, std::uint16_t& code) override {
    if (Copy(destination, count) == count) return true;
    code = ShortRead;
    return false;
  }
  bool ReadSome(void* destination, std::uint32_t count, std::uint32_t& delivered, std::uint16_t&) override {
    delivered = Copy(destination, count);
    return true;
  }
  bool Seek(std::uint32_t position, std::uint16_t&) override {
    position_ = position;
    return true;
  }

 private:
  std::uint32_t Copy(void* destination, std::uint32_t count) {
    if (position_ >= bytes_.size()) return 0;
    const std::size_t left = bytes_.size() - position_;
    const auto got = static_cast<std::uint32_t>(std::min<std::size_t>(count, left));
    std::memcpy(destination, bytes_.data() + position_, got);
    position_ += got;
    return got;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

struct PaletteEntry {
  std::uint8_t blue, green, red, reserved;
};
static_assert(sizeof(PaletteEntry) == 4);

void PutPixel(ImagePlanes& picture, std::size_t at, const PaletteEntry& entry) {
  picture.planes[0][at] = entry.red;
  picture.planes[1][at] = entry.green;
  picture.planes[2][at] = entry.blue;
}

// A stored row of 24-bit pixels, blue, green, red, into the three planes.
void SplitRowPlain(const std::uint8_t* row, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
  for (std::size_t x = 0; x < PictureWidth; ++x) {
    blue[x] = row[3 * x];
    green[x] = row[3 * x + 1];
    red[x] = row[3 * x + 2];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Sixteen pixels at a time, each channel gathered from three registers by
// byte shuffles; for processors that have them (nearly all).
struct ShuffleMasks {
  alignas(16) std::uint8_t lane[3][3][16];  // [channel in storage order][register][output lane]
};
constexpr ShuffleMasks MakeShuffleMasks() {
  ShuffleMasks masks{};
  for (int channel = 0; channel < 3; ++channel)
    for (int source = 0; source < 3; ++source)
      for (int k = 0; k < 16; ++k) {
        const int at = 3 * k + channel;
        masks.lane[channel][source][k] = at / 16 == source ? static_cast<std::uint8_t>(at % 16) : 0x80;
      }
  return masks;
}
constexpr ShuffleMasks Shuffles = MakeShuffleMasks();

[[gnu::target("ssse3")]] void SplitRowShuffled(const std::uint8_t* row, std::uint8_t* red,
                                               std::uint8_t* green, std::uint8_t* blue) {
  std::uint8_t* const planes[3] = {blue, green, red};
  for (std::size_t x = 0; x < PictureWidth; x += 16) {
    __m128i source[3];
    for (int i = 0; i < 3; ++i)
      source[i] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x + 16 * static_cast<std::size_t>(i)));
    for (int channel = 0; channel < 3; ++channel) {
      __m128i lanes = _mm_setzero_si128();
      for (int i = 0; i < 3; ++i)
        lanes =
            _mm_or_si128(lanes, _mm_shuffle_epi8(source[i], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                                Shuffles.lane[channel][i]))));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[channel] + x), lanes);
    }
  }
}

#endif

}  // namespace

#if defined(__x86_64__) && defined(__GNUC__)
void SplitRow(const std::uint8_t* row, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
  static const bool shuffles = ProcessorRunsSsse3();
  (shuffles ? SplitRowShuffled : SplitRowPlain)(row, red, green, blue);
}
#else
void SplitRow(const std::uint8_t* row, std::uint8_t* red, std::uint8_t* green, std::uint8_t* blue) {
  SplitRowPlain(row, red, green, blue);
}
#endif

BitmapResult DecodeBitmap(BitmapSource& in, ImagePlanes& picture) {
  std::uint16_t code = 0;
  std::uint8_t header[HeaderBytes];
  if (!in.ReadAll(header, HeaderBytes, code)) return Failure(code);

  const std::uint32_t pixelOffset = Le32(header + PixelOffsetField);
  const std::uint32_t infoSize = Le32(header + InfoSizeField);
  const auto width = static_cast<std::int32_t>(Le32(header + WidthField));
  const auto height = static_cast<std::int32_t>(Le32(header + HeightField));
  const std::uint16_t bitsPerPixel = Le16(header + BitsPerPixelField);
  const std::uint32_t compression = Le32(header + CompressionField);

  if (compression != 0) return Refusal("compression " + std::to_string(compression) + ", not 0");
  if (height != PictureHeight)
    return Refusal("height " + std::to_string(height) + ", not " + std::to_string(PictureHeight));
  if (width != PictureWidth)
    return Refusal("width " + std::to_string(width) + ", not " + std::to_string(PictureWidth));
  if (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
    return Refusal(std::to_string(bitsPerPixel) + " bits per pixel, not 4, 8 or 24");

  if (bitsPerPixel == 24) {
    // A few rows a read into a buffer on the stack, not all of them into a
    // fresh block whose every page would fault: the outcome is the same,
    // since a short row at 24 bits ends the load.
    constexpr std::uint32_t RowBytes24 = 3 * PictureWidth;
    std::uint8_t rows[ChunkRows * RowBytes24];
    if (!in.Seek(pixelOffset, code)) return Failure(code);
    for (int stored = 0; stored < PictureHeight; stored += ChunkRows) {
      if (!in.ReadAll(rows, sizeof rows, code)) return Failure(code);
      for (int r = 0; r < ChunkRows; ++r) {
        const std::uint8_t* row = rows + static_cast<std::size_t>(r) * RowBytes24;
        const std::size_t base = static_cast<std::size_t>(PictureHeight - 1 - (stored + r)) * PictureWidth;
        SplitRow(row, picture.planes[0].data() + base, picture.planes[1].data() + base,
                 picture.planes[2].data() + base);
      }
    }
    return {};
  }

  // All 200 rows in one read: the outcome is that of one read a row, since
  // at 4 and 8 bits a short row keeps what the row buffer held.
  const std::uint32_t rowBytes = bitsPerPixel == 4 ? PictureWidth / 2 : PictureWidth;
  const std::uint32_t pixelBytes = rowBytes * PictureHeight;
  const std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[pixelBytes]);
  if (pixels == nullptr) return Failure(HeapExhausted);

  // The palette follows the information header, whatever its size; a
  // position past 32 bits lies past the end of any file.
  PaletteEntry palette[256] = {};
  const std::uint32_t entries = bitsPerPixel == 4 ? 16 : 256;
  const std::uint64_t paletteOffset = std::uint64_t{FileHeaderBytes} + infoSize;
  if (paletteOffset > UINT32_MAX) return Failure(ShortRead);
  if (!in.Seek(static_cast<std::uint32_t>(paletteOffset), code)) return Failure(code);
  if (!in.ReadAll(palette, entries * sizeof(PaletteEntry), code)) return Failure(code);
  if (!in.Seek(pixelOffset, code)) return Failure(code);
  std::uint32_t delivered = 0;
  if (!in.ReadSome(pixels.get(), pixelBytes, delivered, code)) return Failure(code);

  // Zero before the first row: it shows only when the first stored row
  // comes up short. A short row keeps the rest of the row below.
  std::uint8_t row[RowBufferBytes] = {};
  for (int y = PictureHeight - 1; y >= 0; --y) {
    const std::uint32_t start = static_cast<std::uint32_t>(PictureHeight - 1 - y) * rowBytes;
    if (start < delivered) std::memcpy(row, pixels.get() + start, std::min(rowBytes, delivered - start));
    const std::size_t base = static_cast<std::size_t>(y) * PictureWidth;
    if (bitsPerPixel == 4) {
      for (std::size_t k = 0; k < PictureWidth / 2; ++k) {
        PutPixel(picture, base + 2 * k, palette[row[k] >> 4]);
        PutPixel(picture, base + 2 * k + 1, palette[row[k] & 15]);
      }
    } else {
      for (std::size_t x = 0; x < PictureWidth; ++x) PutPixel(picture, base + x, palette[row[x]]);
    }
  }
  return {};
}

BitmapResult DecodeBitmap(std::span<const std::uint8_t> file, ImagePlanes& picture) {
  MemorySource in(file);
  return DecodeBitmap(in, picture);
}
