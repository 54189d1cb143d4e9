// SPDX-License-Identifier: GPL-2.0-or-later
// The GIF decoder (giflib, which the tool links for writing GIFs anyway).
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "still_parts.h"
#include "stills.h"

namespace {

struct GifReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int count) {
  auto* r = static_cast<GifReader*>(gif->UserData);
  const std::size_t n = std::min(r->bytes.size() - r->at, static_cast<std::size_t>(std::max(count, 0)));
  std::memcpy(out, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

bool DecodeGifPicture(const StillHost& host, std::span<const std::uint8_t> bytes, const std::string& name,
                      PictureSink& sink) {
  GifReader reader{bytes};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, GifRead, &error);
  if (gif == nullptr) throw NotAPicture(name);
  struct Closer {
    GifFileType* g;
    ~Closer() {
      int e = 0;
      DGifCloseFile(g, &e);
    }
  } closer{gif};
  int transparent = -1;
  bool damaged = false;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &record) != GIF_OK || record == TERMINATE_RECORD_TYPE) throw NotAPicture(name);
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif, &code, &block) != GIF_OK) throw NotAPicture(name);
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control{};
        DGifExtensionToGCB(block[0], block + 1, &control);
        transparent = control.TransparentColor;
      }
      while (block != nullptr)
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) throw NotAPicture(name);
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) throw NotAPicture(name);
    const GifImageDesc& d = gif->Image;
    const int width = gif->SWidth > 0 ? gif->SWidth : d.Width;
    const int height = gif->SHeight > 0 ? gif->SHeight : d.Height;
    CheckPixels(name, static_cast<unsigned>(width), static_cast<unsigned>(height), WholePixelLimit);
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr || d.Width <= 0 || d.Height <= 0) throw NotAPicture(name);
    // The first picture on a black screen; transparent pixels stay black.
    const HeldBytes held(host, Bytes(static_cast<unsigned>(width), static_cast<unsigned>(height), 3));
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3,
                                     0);
    std::vector<GifPixelType> line(static_cast<std::size_t>(d.Width));
    std::vector<int> order;
    if (d.Interlace) {
      for (int start : {0, 4, 2, 1})
        for (int y = start; y < d.Height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2)
          order.push_back(y);
    } else {
      for (int y = 0; y < d.Height; ++y) order.push_back(y);
    }
    int got = 0;
    for (int y : order) {
      if (DGifGetLine(gif, line.data(), d.Width) != GIF_OK) {
        damaged = true;
        break;
      }
      ++got;
      const int cy = d.Top + y;
      if (cy < 0 || cy >= height) continue;
      for (int x = 0; x < d.Width; ++x) {
        const int cx = d.Left + x;
        const int index = line[static_cast<std::size_t>(x)];
        if (cx < 0 || cx >= width || index == transparent || index >= map->ColorCount) continue;
        std::uint8_t* p = canvas.data() + (static_cast<std::size_t>(cy) * static_cast<std::size_t>(width) +
                                           static_cast<std::size_t>(cx)) *
                                              3;
        p[0] = map->Colors[index].Red;
        p[1] = map->Colors[index].Green;
        p[2] = map->Colors[index].Blue;
      }
    }
    if (got == 0) throw NotAPicture(name);
    sink.Begin(width, height, 1.0);
    for (int y = 0; y < height; ++y)
      sink.Row(canvas.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3);
    return damaged;
  }
}

}  // namespace

bool DecodeGif(const StillHost& host, std::span<const std::uint8_t> bytes, const std::string& name,
               PictureSink& sink) {
  return DecodeGifPicture(host, bytes, name, sink);
}
