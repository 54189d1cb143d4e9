// SPDX-License-Identifier: GPL-2.0-or-later
// The TIFF decoder (libtiff), a module loaded on the first TIFF picture.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <tiffio.h>

#include "module_abi.h"
#include "still_parts.h"
#include "stills.h"

namespace {

struct TiffReader {
  std::span<const std::uint8_t> bytes;
  toff_t at = 0;
};

tsize_t TiffRead(thandle_t h, tdata_t out, tsize_t count) {
  auto* r = static_cast<TiffReader*>(h);
  const toff_t left = r->at < r->bytes.size() ? r->bytes.size() - r->at : 0;
  const toff_t n = std::min<toff_t>(left, static_cast<toff_t>(count));
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t TiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
  auto* r = static_cast<TiffReader*>(h);
  const toff_t base = whence == SEEK_CUR ? r->at : whence == SEEK_END ? r->bytes.size() : 0;
  r->at = base + offset;
  return r->at;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return static_cast<TiffReader*>(h)->bytes.size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

bool DecodeTiff(const StillHost& host, std::span<const std::uint8_t> bytes, const std::string& name,
                PictureSink& sink) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffReader reader{bytes};
  TIFF* tiff = TIFFClientOpen("picture", "rm", &reader, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                              TiffMap, TiffUnmap);
  if (tiff == nullptr) throw NotAPicture(name);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0) {
    TIFFClose(tiff);
    throw NotAPicture(name);
  }
  try {
    CheckPixels(name, width, height, WholePixelLimit);
  } catch (...) {
    TIFFClose(tiff);
    throw;
  }
  // Every photometric and bit depth (1-bit included) as RGBA with the
  // alpha already multiplied in, top row first.
  const HeldBytes held(host, Bytes(width, height, 5));  // the raster and the library's strips
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(width) * height, 0);
  const int ok = TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tiff);
  sink.Begin(static_cast<int>(width), static_cast<int>(height), 1.0);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* row = raster.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      rgb[3 * x] = static_cast<std::uint8_t>(TIFFGetR(row[x]));
      rgb[3 * x + 1] = static_cast<std::uint8_t>(TIFFGetG(row[x]));
      rgb[3 * x + 2] = static_cast<std::uint8_t>(TIFFGetB(row[x]));
    }
    sink.Row(rgb.data());
  }
  return ok == 0;
}

}  // namespace

ASCTOOL_STILL_MODULE(DecodeTiff)
