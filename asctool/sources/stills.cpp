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
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>

#include "module_loader.h"
#include "module_abi.h"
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

const StillHost Host{Hold, Release};

// The decoder of a format in a module of its own, loaded on its first picture.
AsctoolDecodeStill ModuleDecoder(const MediaFormat& format) {
  const std::string file = format.module;
  const auto decode =
      reinterpret_cast<AsctoolDecodeStill>(dlsym(LoadedModule(file, "picture decoder"), DecodeStillEntry));
  if (decode == nullptr) throw ToolError("", "cannot load the picture decoder (" + file + "): no entry");
  return decode;
}

// Delivers an image after turning it upright.
class OrientingSink : public PictureSink {
 public:
  OrientingSink(PictureSink& out, int orientation) : out_(out), orientation_(orientation) {}
  void Begin(int width, int height, double aspect) override { collected_.Begin(width, height, aspect); }
  void Row(const std::uint8_t* rgb) override { collected_.Row(rgb); }
  void Finish() { DeliverImage(Oriented(collected_.image, orientation_), out_); }

 private:
  PictureSink& out_;
  int orientation_;
  ImageCollector collected_;
};

// ---- JPEG ----

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  bool warned;
};

[[noreturn]] void JpegFail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
  // Level -1 is a warning: corrupt data that the decoder steps over.
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

// The largest of 1/8, 1/4, 1/2 that still gives at least as many pixels
// as the target shows of the picture, each way.
unsigned JpegDenominator(unsigned width, unsigned height, double aspect, int orientation,
                         const PictureTarget& target) {
  if (!target.shown) return 1;
  const bool turned = orientation >= 5 && orientation <= 8;
  const int w = static_cast<int>(turned ? height : width);
  const int h = static_cast<int>(turned ? width : height);
  const ShownPart p = target.shown(w, h, turned ? 1.0 / aspect : aspect);
  for (unsigned d : {8u, 4u, 2u})
    if (p.width / d >= p.outputWidth && p.height / d >= p.outputHeight) return d;
  return 1;
}

// Everything the decoding touches lives here, so the jump back from a
// library error skips no destructor.
struct JpegJob {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  std::vector<std::uint8_t> samples, rgb;
  RowFeeder* feeder = nullptr;
  int orientation = 1;
};

void StartJpeg(JpegJob& job, std::span<const std::uint8_t> bytes) {
  job.info.err = jpeg_std_error(&job.errors.manager);
  job.errors.manager.error_exit = JpegFail;
  job.errors.manager.emit_message = JpegMessage;
  jpeg_create_decompress(&job.info);
  jpeg_mem_src(&job.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_save_markers(&job.info, JPEG_APP0 + 1, 0xFFFF);
}

// Reads the header and settles the output; false when it is no JPEG.
bool JpegHeader(JpegJob& job, const PictureTarget& target, double& aspect) {
  jpeg_decompress_struct& info = job.info;
  if (setjmp(job.errors.jump) != 0) return false;
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next)
    if (m->marker == JPEG_APP0 + 1) job.orientation = ExifOrientation(m->data, m->data_length);
  aspect = 1.0;
  if (info.saw_JFIF_marker && info.X_density > 0 && info.Y_density > 0)
    aspect = static_cast<double>(info.X_density) / info.Y_density;
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = JpegDenominator(info.image_width, info.image_height, aspect, job.orientation, target);
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  return true;
}

// The rows, colour converted at the reduced size; false when a library
// error stopped it.
bool JpegRows(JpegJob& job) {
  jpeg_decompress_struct& info = job.info;
  if (setjmp(job.errors.jump) != 0) return false;
  jpeg_start_decompress(&info);
  const bool cmyk = info.out_color_space == JCS_CMYK;
  const int width = static_cast<int>(info.output_width);
  job.samples.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(info.output_components));
  job.rgb.resize(static_cast<std::size_t>(width) * 3);
  while (info.output_scanline < info.output_height) {
    if ((info.output_scanline & 1023) == 1023 && Interrupted()) throw ToolError("", "interrupted");
    JSAMPROW row = job.samples.data();
    if (jpeg_read_scanlines(&info, &row, 1) != 1) return false;
    if (!cmyk) {
      job.feeder->Row(job.samples.data());
      continue;
    }
    // Adobe's CMYK is stored inverted: each value is already 255 - ink.
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = job.samples.data() + 4 * static_cast<std::size_t>(x);
      const unsigned k = p[3];
      for (int c = 0; c < 3; ++c)
        job.rgb[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>((info.saw_Adobe_marker ? p[c] * k : (255u - p[c]) * (255u - k)) / 255u);
    }
    job.feeder->Row(job.rgb.data());
  }
  jpeg_finish_decompress(&info);
  return true;
}

bool DecodeJpeg(std::span<const std::uint8_t> bytes, const std::string& name, const PictureTarget& target,
                PictureSink& sink) {
  JpegJob job;
  StartJpeg(job, bytes);
  struct Destroy {
    jpeg_decompress_struct* info;
    ~Destroy() { jpeg_destroy_decompress(info); }
  } destroy{&job.info};
  double aspect = 1.0;
  if (!JpegHeader(job, target, aspect)) throw NotAPicture(name);
  CheckPixels(name, job.info.image_width, job.info.image_height, PixelLimit);
  std::unique_ptr<OrientingSink> turn;
  std::optional<HeldBytes> held;
  PictureSink* out = &sink;
  if (job.orientation != 1) {
    held.emplace(Host, Bytes(job.info.output_width, job.info.output_height, 6));
    turn = std::make_unique<OrientingSink>(sink, job.orientation);
    out = turn.get();
  }
  RowFeeder feeder(*out, static_cast<int>(job.info.output_width), static_cast<int>(job.info.output_height),
                   aspect);
  job.feeder = &feeder;
  const bool whole = JpegRows(job);
  if (!whole && feeder.rows() == 0) throw NotAPicture(name);
  feeder.FillRest(&Interrupted);
  if (Interrupted()) throw ToolError("", "interrupted");
  if (turn) turn->Finish();
  return !whole || job.errors.warned;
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
  job.feeder->FillRest(&Interrupted);
  if (Interrupted()) throw ToolError("", "interrupted");
  return result != 0;
}

}  // namespace

int ExifOrientation(const std::uint8_t* data, std::size_t size) {
  if (size < 6 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  ExifData* exif = exif_data_new_from_data(data, static_cast<unsigned>(size));
  if (exif == nullptr) return 1;
  int orientation = 1;
  if (ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
      entry != nullptr && entry->format == EXIF_FORMAT_SHORT && entry->size >= 2)
    orientation = exif_get_short(entry->data, exif_data_get_byte_order(exif));
  exif_data_unref(exif);
  return orientation >= 1 && orientation <= 8 ? orientation : 1;
}

bool DecodeStill(const MediaFormat& format, std::span<const std::uint8_t> bytes, const std::string& name,
                 const PictureTarget& target, PictureSink& sink) {
  switch (format.reader) {
    case Reader::Jpeg:
      return DecodeJpeg(bytes, name, target, sink);
    case Reader::Png:
      return DecodePng(bytes, name, sink);
    case Reader::Gif:
      return DecodeGif(Host, bytes, name, sink);
    case Reader::Module: {
      const AsctoolDecodeStill decode = ModuleDecoder(format);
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
