// SPDX-License-Identifier: GPL-2.0-or-later
#include "png_whole.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include <libdeflate.h>
#include <sys/mman.h>

#include "decode.h"
#include "tool_error.h"

namespace {

std::uint32_t BigEndian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// What the chunks say, where they say nothing the quick way cannot follow.
struct Layout {
  std::uint32_t width = 0, height = 0;
  int channels = 0;
  double aspect = 1.0;
  std::vector<std::span<const std::uint8_t>> data;  // the IDAT chunks' contents
};

// False for a file the quick way leaves to libpng: a chunk it would act on,
// complain of, or stop at (a bad checksum, one out of place, an end cut
// off), or a kind of picture other than 8-bit RGB(A) drawn in one pass.
bool ReadChunks(std::span<const std::uint8_t> bytes, Layout& layout) {
  static constexpr std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (bytes.size() < 8 || std::memcmp(bytes.data(), Signature, 8) != 0) return false;
  bool header = false, aspect = false, ended = false;  // ended: a chunk came after the IDATs
  for (std::size_t at = 8;;) {
    if (bytes.size() - at < 12) return false;
    const std::uint8_t* chunk = bytes.data() + at;
    const std::uint32_t length = BigEndian(chunk);
    if (length > 0x7fffffff || bytes.size() - at - 12 < length) return false;
    const std::uint8_t* type = chunk + 4;
    const std::uint8_t* data = chunk + 8;
    if (!IsLetter(type[0]) || !IsLetter(type[1]) || !IsLetter(type[2]) || !IsLetter(type[3])) return false;
    if (libdeflate_crc32(0, type, length + 4) != BigEndian(data + length)) return false;
    at += 12 + std::size_t{length};
    const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };
    if (!header) {
      if (!is("IHDR") || length != 13) return false;
      layout.width = BigEndian(data);
      layout.height = BigEndian(data + 4);
      // Rows past the limit are refused by libpng's way. Then depth, colour
      // type, compression, filtering, interlacing.
      if (layout.width == 0 || layout.height == 0 || layout.width > 0x7fffffff ||
          layout.height > 0x7fffffff || std::uint64_t{layout.width} * layout.height > PngWholePixels ||
          layout.width > RowLimit || data[8] != 8 || (data[9] != 2 && data[9] != 6) || data[10] != 0 ||
          data[11] != 0 || data[12] != 0)
        return false;
      layout.channels = data[9] == 2 ? 3 : 4;
      header = true;
    } else if (is("IDAT")) {
      if (ended) return false;
      layout.data.emplace_back(data, length);
    } else if (is("IEND")) {
      return length == 0 && !layout.data.empty();
    } else if ((type[0] & 0x20) == 0) {
      return false;  // critical: a palette, a second header, or one libpng does not know
    } else {
      if (!layout.data.empty()) ended = true;
      if (is("tRNS")) return false;  // a colour drawn transparent
      if (is("pHYs") && layout.data.empty()) {
        if (aspect || length != 9) return false;
        aspect = true;
        const std::uint32_t x = BigEndian(data), y = BigEndian(data + 4);
        if (x > 0 && y > 0) layout.aspect = static_cast<double>(x) / y;
      }
    }
  }
}

// The neighbour nearest a + b - c (left, above, above left: ties in that
// order), chosen without a branch: the choices of noisy rows are not to be
// guessed.
std::uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int aboveOrCorner = pb <= pc ? b : c;
  return static_cast<std::uint8_t>(((pa <= pb) & (pa <= pc)) ? a : aboveOrCorner);
}

// One row's bytes back from its filter, over the row above (`prior`).
void Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t step) {
  switch (filter) {
    case 1:
      for (std::size_t i = step; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + (((i < step ? 0 : row[i - step]) + prior[i]) >> 1));
      break;
    case 4:
      for (std::size_t i = 0; i < step && i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
      for (std::size_t i = step; i < n; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - step], prior[i], prior[i - step]));
      break;
    default:
      break;
  }
}

// Bytes written once, straight from the system with their pages in place:
// one call for them all instead of a fault a page (about half the time in
// the kernel).
class FreshBytes {
 public:
  explicit FreshBytes(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<std::uint8_t*>(at);
#ifdef MADV_POPULATE_WRITE
    madvise(at, size_, MADV_POPULATE_WRITE);  // a kernel without it faults them in as they come
#endif
  }
  ~FreshBytes() { munmap(data_, size_); }
  FreshBytes(const FreshBytes&) = delete;
  FreshBytes& operator=(const FreshBytes&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

bool DecodePngWhole(const StillHost& host, std::span<const std::uint8_t> bytes, PictureSink& sink) {
  Layout layout;
  if (!ReadChunks(bytes, layout)) return false;
  const std::size_t rowBytes = std::size_t{layout.width} * static_cast<std::size_t>(layout.channels);
  const std::size_t size = (rowBytes + 1) * layout.height;
  // The stream in one piece: the one chunk as it lies, or the chunks joined.
  std::span<const std::uint8_t> stream = layout.data.front();
  std::size_t total = 0;
  for (const auto& d : layout.data) total += d.size();
  std::optional<FreshBytes> joined;
  if (layout.data.size() > 1) {
    joined.emplace(total);
    std::size_t at = 0;
    for (const auto& d : layout.data) {
      std::memcpy(joined->data() + at, d.data(), d.size());
      at += d.size();
    }
    stream = {joined->data(), total};
  }
  const HeldBytes held(host, size);
  const FreshBytes rows(size);
  const Decompressor inflater;
  if (inflater.d == nullptr) throw std::bad_alloc();
  std::size_t used = 0, made = 0;
  // All of the data and no more, exactly the picture's rows: else libpng's.
  if (libdeflate_zlib_decompress_ex(inflater.d, stream.data(), stream.size(), rows.data(), size, &used,
                                    &made) != LIBDEFLATE_SUCCESS ||
      used != stream.size() || made != size)
    return false;
  for (std::size_t y = 0; y < layout.height; ++y)
    if (rows.data()[y * (rowBytes + 1)] > 4) return false;  // no such filter

  const std::vector<std::uint8_t> none(rowBytes, 0);  // above the first row
  std::vector<std::uint8_t> rgb(layout.channels == 4 ? std::size_t{layout.width} * 3 : 0);
  RowFeeder feeder(sink, static_cast<int>(layout.width), static_cast<int>(layout.height), layout.aspect);
  const std::uint8_t* prior = none.data();
  for (std::size_t y = 0; y < layout.height; ++y) {
    if ((y & 1023) == 1023 && Interrupted()) throw ToolError("", "interrupted");
    std::uint8_t* const row = rows.data() + y * (rowBytes + 1);
    std::uint8_t* const pixels = row + 1;
    Unfilter(row[0], pixels, prior, rowBytes, static_cast<std::size_t>(layout.channels));
    prior = pixels;
    if (layout.channels == 3) {
      feeder.Row(pixels);
      continue;
    }
    for (std::size_t x = 0; x < layout.width; ++x)
      for (std::size_t c = 0; c < 3; ++c) rgb[3 * x + c] = OverBlack(pixels[4 * x + c], pixels[4 * x + 3]);
    feeder.Row(rgb.data());
  }
  return true;
}
