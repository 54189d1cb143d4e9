#include "bitmap_decode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dos_error.h"

namespace {

// The 14-byte file header and the first 40 bytes of the information header.
constexpr std::uint32_t FileHeaderBytes = 14;
constexpr std::uint32_t HeaderBytes = FileHeaderBytes + 40;
// Where the fields are in those 54 bytes.
constexpr std::size_t PixelOffsetField = 10;  // 32 bits: where the rows begin
constexpr std::size_t InfoSizeField = 14;     // 32 bits: size of the information header
constexpr std::size_t WidthField = 18;        // 32 bits, signed
constexpr std::size_t HeightField = 22;       // 32 bits, signed
constexpr std::size_t BitsPerPixelField = 28; // 16 bits
constexpr std::size_t CompressionField = 30;  // 32 bits, 0 for none
// The widest row: 320 pixels of 24 bits.
constexpr std::uint32_t RowBufferBytes = 3 * PictureWidth;
constexpr std::uint16_t ShortRead = DosError::DiskRead;
constexpr std::uint16_t HeapExhausted = DosError::HeapOverflow;

std::uint32_t Le32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}
std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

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
  bool ReadSome(void* destination, std::uint32_t count, std::uint32_t& delivered,
                std::uint16_t&) override {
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

}  // namespace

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

  if (compression != 0)
    return Refusal("compression " + std::to_string(compression) + ", not 0");
  if (height != PictureHeight)
    return Refusal("height " + std::to_string(height) + ", not " + std::to_string(PictureHeight));
  if (width != PictureWidth)
    return Refusal("width " + std::to_string(width) + ", not " + std::to_string(PictureWidth));
  if (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24)
    return Refusal(std::to_string(bitsPerPixel) + " bits per pixel, not 4, 8 or 24");

  // All 200 rows in one read: the outcome is that of one read a row, since
  // a row short at 24 bits ends the load anyway, and at 4 and 8 bits a
  // short row keeps what the row buffer held.
  const std::uint32_t rowBytes = bitsPerPixel == 4 ? PictureWidth / 2
                                 : bitsPerPixel == 8 ? PictureWidth
                                                     : 3 * PictureWidth;
  const std::uint32_t pixelBytes = rowBytes * PictureHeight;
  const std::unique_ptr<std::uint8_t[]> pixels(new (std::nothrow) std::uint8_t[pixelBytes]);
  if (pixels == nullptr) return Failure(HeapExhausted);

  if (bitsPerPixel == 24) {
    if (!in.Seek(pixelOffset, code)) return Failure(code);
    if (!in.ReadAll(pixels.get(), pixelBytes, code)) return Failure(code);
    for (int y = PictureHeight - 1; y >= 0; --y) {
      const std::uint8_t* row = pixels.get() + static_cast<std::size_t>(PictureHeight - 1 - y) * rowBytes;
      const std::size_t base = static_cast<std::size_t>(y) * PictureWidth;
      for (std::size_t x = 0; x < PictureWidth; ++x) {
        picture.planes[2][base + x] = row[3 * x];
        picture.planes[1][base + x] = row[3 * x + 1];
        picture.planes[0][base + x] = row[3 * x + 2];
      }
    }
    return {};
  }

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
