#include "pixel_canvas.h"

#include <sixel/sixel.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "base64.h"
#include "palette.h"

namespace {

// Pieces of a kitty transmission: its protocol asks for 4096 at most.
constexpr std::size_t KittyChunk = 4096;
// Past this many images on the screen, the next frame is drawn whole, which
// takes them all away.
constexpr std::size_t MaxPlaced = 64;

void AppendCursor(std::string& out, int row, int column) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

TerminalAnswers ReadAnswers(std::string_view bytes) {
  TerminalAnswers answers;
  const auto number = [&](std::size_t& at) {
    int value = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9')
      value = value * 10 + (bytes[at++] - '0');
    return value;
  };
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.substr(at, 3) == "\x1b_G") {
      const std::size_t end = bytes.find("\x1b\\", at);
      if (end == std::string_view::npos) break;
      answers.kitty = answers.kitty || bytes.substr(at + 3, end - at - 3) == "i=31;OK";
      at = end + 2;
    } else if (bytes.substr(at, 3) == "\x1b[?") {
      std::size_t end = at + 3;
      while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
      if (end == bytes.size()) break;
      if (bytes[end] == 'c') {
        std::size_t p = at + 3;
        while (p < end) {
          answers.sixel = answers.sixel || number(p) == 4;
          ++p;
        }
        answers.complete = true;
      } else {
        answers.typed = true;
      }
      at = end + 1;
    } else if (bytes.substr(at, 4) == "\x1b[6;") {
      std::size_t p = at + 4;
      const int height = number(p);
      const bool semicolon = p < bytes.size() && bytes[p] == ';';
      ++p;
      const int width = semicolon ? number(p) : 0;
      if (p >= bytes.size()) break;
      if (bytes[p] == 't' && width > 0 && height > 0) {
        answers.cellWidth = width;
        answers.cellHeight = height;
      } else {
        answers.typed = true;
      }
      at = p + 1;
    } else {
      answers.typed = true;
      ++at;
    }
  }
  return answers;
}

std::vector<std::uint8_t> CompressedRgb(const IndexedPicture& picture, int x0, int y0, int x1, int y1) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(x1 - x0) * static_cast<std::size_t>(y1 - y0) * 3);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const Rgb& c = VgaPalette[picture.index[static_cast<std::size_t>(y * picture.width + x)]];
      rgb.insert(rgb.end(), {c.r, c.g, c.b});
    }
  uLongf size = compressBound(static_cast<uLong>(rgb.size()));
  std::vector<std::uint8_t> packed(size);
  if (compress2(packed.data(), &size, rgb.data(), static_cast<uLong>(rgb.size()), Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("zlib compression failed");
  packed.resize(size);
  return packed;
}

void PixelCanvas::SetTerminal(int rows, int columns, int cellWidth, int cellHeight) {
  rows_ = rows;
  columns_ = columns;
  cell_width_ = cellWidth;
  cell_height_ = cellHeight;
  scale_ = 1;
  if (cellWidth > 0 && cellHeight > 0)
    scale_ =
        std::max(1, std::min(columns * cellWidth / ScreenPixelWidth, rows * cellHeight / ScreenPixelHeight));
  drawn_ = false;
}

int PixelCanvas::PictureRows() const {
  // Without a cell size, the usual 16 pixels a row.
  const int cell = cell_height_ > 0 ? cell_height_ : 16;
  return std::min(rows_, (ScreenPixelHeight * scale_ + cell - 1) / cell);
}

std::string PixelCanvas::Render(const ScreenFrame& frame) {
  // The changed cells' bounding box; all of it for a first or full draw.
  int top = 0, bottom = ScreenRows - 1, left = 0, right = ScreenColumns - 1;
  const bool whole = !drawn_ || cell_width_ <= 0 || cell_height_ <= 0 || placed_.size() >= MaxPlaced;
  if (drawn_ && !whole) {
    top = ScreenRows;
    bottom = -1;
    left = ScreenColumns;
    right = -1;
    for (int row = 0; row < ScreenRows; ++row)
      for (int column = 0; column < ScreenColumns; ++column) {
        const std::size_t at = CellOffset(row, column);
        if (frame[at] == shown_[at] && frame[at + 1] == shown_[at + 1]) continue;
        top = std::min(top, row);
        bottom = std::max(bottom, row);
        left = std::min(left, column);
        right = std::max(right, column);
      }
    if (bottom < 0) return {};
  } else if (drawn_ && frame == shown_) {
    return {};
  }
  const int k = scale_;
  const IndexedPicture picture = DrawScreen(frame, k);
  int x0 = left * 8 * k, y0 = top * 8 * k;
  int x1 = (right + 1) * 8 * k, y1 = (bottom + 1) * 8 * k;
  std::string out;
  if (protocol_ == PixelProtocol::Sixel && !whole) {
    // Sixels start at a cell's corner and go down in bands of six lines.
    x0 -= x0 % cell_width_;
    y0 -= y0 % cell_height_;
    y1 = std::min(picture.height, y0 + (y1 - y0 + 5) / 6 * 6);
  }
  if (protocol_ == PixelProtocol::Kitty)
    AppendKitty(out, picture, x0, y0, x1, y1);
  else
    AppendSixel(out, picture, x0, y0, x1, y1);
  shown_ = frame;
  drawn_ = true;
  return out;
}

void PixelCanvas::AppendKitty(std::string& out, const IndexedPicture& picture, int x0, int y0, int x1,
                              int y1) {
  const bool whole = x0 == 0 && y0 == 0 && x1 == picture.width && y1 == picture.height;
  if (whole) {
    // A whole picture covers every earlier one.
    for (const Placed& p : placed_) out += "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(p.id) + "\x1b\\";
    placed_.clear();
  }
  const int cw = cell_width_ > 0 ? cell_width_ : 1;
  const int ch = cell_height_ > 0 ? cell_height_ : 1;
  AppendCursor(out, y0 / ch, x0 / cw);
  const std::uint32_t id = next_id_++;
  const std::vector<std::uint8_t> packed = CompressedRgb(picture, x0, y0, x1, y1);
  const std::string data = Base64(packed.data(), packed.size());
  for (std::size_t at = 0; at < data.size() || at == 0; at += KittyChunk) {
    const bool more = at + KittyChunk < data.size();
    out += "\x1b_G";
    if (at == 0) {
      // Quiet, the cursor left where it is, each picture above the one before.
      out += "a=T,f=24,o=z,s=" + std::to_string(x1 - x0) + ",v=" + std::to_string(y1 - y0) +
             ",q=2,C=1,i=" + std::to_string(id) + ",z=" + std::to_string(id);
      if (cell_width_ > 0) out += ",X=" + std::to_string(x0 % cw) + ",Y=" + std::to_string(y0 % ch);
      out += ",";
    }
    out += more ? "m=1;" : "m=0;";
    out.append(data, at, KittyChunk);
    out += "\x1b\\";
  }
  // Earlier pictures that this one hides wholly are taken away.
  std::erase_if(placed_, [&](const Placed& p) {
    const bool hidden = p.x0 >= x0 && p.y0 >= y0 && p.x1 <= x1 && p.y1 <= y1;
    if (hidden) out += "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(p.id) + "\x1b\\";
    return hidden;
  });
  placed_.push_back({id, x0, y0, x1, y1});
}

void PixelCanvas::AppendSixel(std::string& out, const IndexedPicture& picture, int x0, int y0, int x1,
                              int y1) {
  const int cw = cell_width_ > 0 ? cell_width_ : 1;
  const int ch = cell_height_ > 0 ? cell_height_ : 1;
  AppendCursor(out, y0 / ch, x0 / cw);
  const int width = x1 - x0, height = y1 - y0;
  std::vector<unsigned char> part(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    std::copy_n(picture.index.begin() + static_cast<std::ptrdiff_t>((y0 + y) * picture.width + x0), width,
                part.begin() + static_cast<std::ptrdiff_t>(y * width));
  unsigned char palette[16 * 3];
  for (std::size_t i = 0; i < 16; ++i) {
    palette[3 * i] = VgaPalette[i].r;
    palette[3 * i + 1] = VgaPalette[i].g;
    palette[3 * i + 2] = VgaPalette[i].b;
  }
  sixel_dither_t* dither = nullptr;
  sixel_output_t* output = nullptr;
  auto write = [](char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
    return size;
  };
  if (SIXEL_FAILED(sixel_dither_new(&dither, 16, nullptr)) ||
      SIXEL_FAILED(sixel_output_new(&output, write, &out, nullptr))) {
    if (dither != nullptr) sixel_dither_unref(dither);
    return;
  }
  sixel_dither_set_palette(dither, palette);
  sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
  sixel_encode(part.data(), width, height, 0, dither, output);
  sixel_output_unref(output);
  sixel_dither_unref(dither);
}
