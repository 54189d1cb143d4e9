// SPDX-License-Identifier: GPL-2.0-or-later
#include "stills.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <optional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <dlfcn.h>
#include <png.h>

#include "module_loader.h"
#include "module_abi.h"
#include "png_whole.h"
#include "still_parts.h"
#include "tool_error.h"

namespace {

// Pictures decoded whole share one budget, so the workers of a film hold
// no more than about 512 MB of them at once; one larger than that waits
// until it can go alone.
struct HeldBudget {
  static constexpr std::uint64_t Limit = std::uint64_t{512} << 20;
  std::mutex mutex;
  std::condition_variable room;
  std::uint64_t held = 0;
};

HeldBudget& TheBudget() {
  static HeldBudget budget;
  return budget;
}

void Hold(std::uint64_t bytes) {
  HeldBudget& b = TheBudget();
  std::unique_lock lock(b.mutex);
  b.room.wait(lock, [&] { return b.held == 0 || b.held + bytes <= HeldBudget::Limit; });
  b.held += bytes;
}

void Release(std::uint64_t bytes) {
  HeldBudget& b = TheBudget();
  {
    std::lock_guard lock(b.mutex);
    b.held -= bytes;
  }
  b.room.notify_all();
}

int Stopping() { return Interrupted() ? 1 : 0; }

const StillHost Host{Hold, Release, Stopping};

// The decoder of a format in a module of its own, loaded on its first picture.
template <typename Entry>
Entry ModuleDecoder(const MediaFormat& format, const char* entry) {
  const std::string file = format.module;
  const auto decode = reinterpret_cast<Entry>(dlsym(LoadedModule(file, "picture decoder"), entry));
  if (decode == nullptr) throw ToolError("", "cannot load the picture decoder (" + file + "): no entry");
  return decode;
}

// The target as a module asks it: nothing thrown across, none known is
// the full size.
int ShownFor(const void* self, int width, int height, double pixelAspect, AsctoolShown* part) {
  const auto& target = *static_cast<const PictureTarget*>(self);
  if (!target.shown) return 0;
  try {
    const ShownPart p = target.shown(width, height, pixelAspect);
    *part = AsctoolShown{p.width, p.height, p.outputWidth, p.outputHeight};
    return 1;
  } catch (...) {
    return 0;
  }
}

// ---- PNG ----

struct PngReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  std::jmp_buf jump;
};

[[noreturn]] void PngFail(png_structp png, png_const_charp) {
  std::longjmp(static_cast<PngReader*>(png_get_error_ptr(png))->jump, 1);
}
void PngWarn(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  const std::size_t left = r->bytes.size() - r->at;
  if (left == 0) png_error(png, "file ends early");
  // libpng takes a whole chunk (or 8 KB of it) at once: a file cut inside
  // one gets what there is, and the zeros after it stop the inflation
  // right where the data ends, so every row before the cut still decodes.
  const std::size_t n = std::min(left, count);
  std::memcpy(out, r->bytes.data() + r->at, n);
  std::memset(out + n, 0, count - n);
  r->at += n;
}

struct PngJob {
  PngReader reader;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<std::uint8_t> row, rgb, whole;
  std::unique_ptr<RowFeeder> feeder;
  std::vector<std::uint8_t> narrow;  // a 16-bit row at 8 bits
  std::optional<HeldBytes> held;
  std::size_t rowBytes = 0;
  bool alpha = false;
  bool sixteen = false;
};

void PngEmit(PngJob& job, const std::uint8_t* row, int width) {
  if (job.sixteen) {
    // Rounded to 8 bits the way swscale does it, so a 16-bit PNG gives the
    // pixels a video frame of the same picture would.
    job.narrow.resize(job.rowBytes / 2);
    for (std::size_t i = 0; i < job.narrow.size(); ++i) {
      const unsigned v = static_cast<unsigned>(row[2 * i]) << 8 | row[2 * i + 1];
      job.narrow[i] = static_cast<std::uint8_t>(std::min(255u, (v + 128) >> 8));
    }
    row = job.narrow.data();
  }
  if (!job.alpha) {
    job.feeder->Row(row);
    return;
  }
  for (int x = 0; x < width; ++x) {
    const std::uint8_t* p = row + 4 * static_cast<std::size_t>(x);
    for (int c = 0; c < 3; ++c)
      job.rgb[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] = OverBlack(p[c], p[3]);
  }
  job.feeder->Row(job.rgb.data());
}

// 0: decoded; 1: failed.
int RunPng(PngJob& job, const std::string& name, PictureSink& sink) {
  if (setjmp(job.reader.jump) != 0) return 1;
  png_set_read_fn(job.png, &job.reader, PngRead);
  png_read_info(job.png, job.info);
  const png_uint_32 width = png_get_image_width(job.png, job.info);
  const png_uint_32 height = png_get_image_height(job.png, job.info);
  const int interlace = png_get_interlace_type(job.png, job.info);
  CheckPixels(name, width, height, interlace == PNG_INTERLACE_NONE ? PixelLimit : WholePixelLimit);
  if (width > RowLimit)
    throw ToolError(name, std::to_string(width) + "x" + std::to_string(height) +
                              " pixels, rows past the limit of " + std::to_string(RowLimit) + " pixels");
  const int type = png_get_color_type(job.png, job.info);
  png_set_expand(job.png);  // palette, low bit depths and tRNS to 8-bit channels
  job.sixteen = png_get_bit_depth(job.png, job.info) == 16;
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(job.png);
  const int passes = png_set_interlace_handling(job.png);
  png_read_update_info(job.png, job.info);
  job.alpha = png_get_channels(job.png, job.info) == 4;
  double aspect = 1.0;
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs(job.png, job.info, &rx, &ry, &unit) != 0 && rx > 0 && ry > 0)
    aspect = static_cast<double>(rx) / ry;
  const std::size_t rowBytes = job.rowBytes = png_get_rowbytes(job.png, job.info);
  if (job.alpha) job.rgb.resize(static_cast<std::size_t>(width) * 3);  // the rows over black
  job.feeder = std::make_unique<RowFeeder>(sink, static_cast<int>(width), static_cast<int>(height), aspect);
  if (passes == 1) {
    job.row.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      // A picture of a million rows takes a while: an interrupt is heard within.
      if ((y & 1023) == 1023 && Interrupted()) throw ToolError("", "interrupted");
      png_read_row(job.png, job.row.data(), nullptr);
      PngEmit(job, job.row.data(), static_cast<int>(width));
    }
  } else {
    // Interlaced: every pass touches every row, so the picture is held whole.
    job.held.emplace(Host, Bytes(rowBytes, height, 1));
    job.whole.assign(rowBytes * height, 0);
    for (int pass = 0; pass < passes; ++pass)
      for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(job.png, job.whole.data() + rowBytes * y, nullptr);
    for (png_uint_32 y = 0; y < height; ++y)
      PngEmit(job, job.whole.data() + rowBytes * y, static_cast<int>(width));
  }
  png_read_end(job.png, nullptr);
  return 0;
}

bool DecodePng(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink) {
  if (DecodePngWhole(Host, bytes, sink)) {
    if (Interrupted()) throw ToolError("", "interrupted");
    return false;
  }
  return DecodePngByLibpng(bytes, name, sink);
}

}  // namespace

bool DecodePngByLibpng(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink) {
  PngJob job;
  job.reader.bytes = bytes;
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.reader, PngFail, PngWarn);
  if (job.png == nullptr) throw std::bad_alloc();
  job.info = png_create_info_struct(job.png);
  // Pictures are checked against the tool's own limit, not libpng's.
  png_set_user_limits(job.png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(job.png, 0);
  struct Destroy {
    PngJob& job;
    ~Destroy() { png_destroy_read_struct(&job.png, &job.info, nullptr); }
  } destroy{job};
  const int result = RunPng(job, name, sink);
  if (!job.feeder) throw NotAPicture(name);
  if (result != 0 && !job.whole.empty() && job.feeder->rows() == 0) {
    // An interlaced picture cut short: what the passes filled in.
    for (std::size_t at = 0; at < job.whole.size(); at += job.rowBytes)
      PngEmit(job, job.whole.data() + at, static_cast<int>(job.rgb.size() / 3));
  }
  if (result != 0 && job.feeder->rows() == 0) throw NotAPicture(name);
  job.feeder->FillRest(Interrupted);
  if (Interrupted()) throw ToolError("", "interrupted");
  return result != 0;
}

const StillHost& StillsHost() { return Host; }

bool DecodeStill(const MediaFormat& format, std::span<const std::uint8_t> bytes, const std::string& name,
                 const PictureTarget& target, PictureSink& sink) {
  switch (format.reader) {
    case Reader::Jpeg: {
      const auto decode = ModuleDecoder<AsctoolDecodeStillFor>(format, DecodeStillForEntry);
      const AsctoolTarget shown{&target, &ShownFor};
      RowsForModule rows(sink);
      ModuleMessage message;
      int damaged = 0;
      ThrowIfFailed(decode(&Host, &shown, bytes.data(), bytes.size(), name.c_str(), rows.rows(), &damaged,
                           message.message()),
                    message, &rows);
      return damaged != 0;
    }
    case Reader::Png:
      return DecodePng(bytes, name, sink);
    case Reader::Gif:
      return DecodeGif(Host, bytes, name, sink);
    case Reader::Module: {
      const auto decode = ModuleDecoder<AsctoolDecodeStill>(format, DecodeStillEntry);
      RowsForModule rows(sink);
      ModuleMessage message;
      int damaged = 0;
      ThrowIfFailed(
          decode(&Host, bytes.data(), bytes.size(), name.c_str(), rows.rows(), &damaged, message.message()),
          message, &rows);
      return damaged != 0;
    }
    case Reader::Ffmpeg:
      break;
  }
  throw NotAPicture(name);
}
