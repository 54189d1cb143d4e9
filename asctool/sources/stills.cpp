#include "stills.h"

#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <optional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "tool_error.h"

namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* text, std::size_t length) {
  return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

ToolError NotAPicture(const std::string& name) { return ToolError(name, "not a picture"); }

// Pictures decoded whole share one budget, so the workers of a film hold
// no more than about 512 MB of them at once; one larger than that waits
// until it can go alone.
class HeldBytes {
 public:
  explicit HeldBytes(std::uint64_t bytes) : bytes_(bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return held_ == 0 || held_ + bytes_ <= Budget; });
    held_ += bytes_;
  }
  ~HeldBytes() {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes_;
    }
    room_.notify_all();
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

 private:
  static constexpr std::uint64_t Budget = std::uint64_t{512} << 20;
  static inline std::mutex mutex_;
  static inline std::condition_variable room_;
  static inline std::uint64_t held_ = 0;
  std::uint64_t bytes_;
};

std::uint64_t Bytes(std::uint64_t width, std::uint64_t height, std::uint64_t perPixel) {
  return width * height * perPixel;
}

// Alpha over black, rounded as the FFmpeg path does it.
inline std::uint8_t OverBlack(unsigned value, unsigned alpha) {
  return static_cast<std::uint8_t>((value * alpha + 127) / 255);
}

// Counts the rows handed on and makes up the ones a damaged picture lacks.
class RowFeeder {
 public:
  RowFeeder(PictureSink& sink, int width, int height, double aspect)
      : sink_(sink), width_(width), height_(height) {
    sink.Begin(width, height, aspect);
  }
  void Row(const std::uint8_t* rgb) {
    if (rows_ < height_) sink_.Row(rgb);
    ++rows_;
  }
  int rows() const { return rows_; }
  void FillRest() {
    const std::vector<std::uint8_t> black(static_cast<std::size_t>(width_) * 3, 0);
    while (rows_ < height_) Row(black.data());
  }

 private:
  PictureSink& sink_;
  int width_, height_;
  int rows_ = 0;
};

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
  const bool turned = orientation >= 5 && orientation <= 8;
  const int w = static_cast<int>(turned ? height : width);
  const int h = static_cast<int>(turned ? width : height);
  const Placement p = PlacementFor(w, h, turned ? 1.0 / aspect : aspect, target.mode);
  const double needX = static_cast<double>(p.right - p.left) * target.width / PictureWidth;
  const double needY = static_cast<double>(p.bottom - p.top) * target.height / PictureHeight;
  for (unsigned d : {8u, 4u, 2u})
    if ((p.x1 - p.x0) / d >= needX && (p.y1 - p.y0) / d >= needY) return d;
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
    held.emplace(Bytes(job.info.output_width, job.info.output_height, 6));
    turn = std::make_unique<OrientingSink>(sink, job.orientation);
    out = turn.get();
  }
  RowFeeder feeder(*out, static_cast<int>(job.info.output_width), static_cast<int>(job.info.output_height),
                   aspect);
  job.feeder = &feeder;
  const bool whole = JpegRows(job);
  if (!whole && feeder.rows() == 0) throw NotAPicture(name);
  feeder.FillRest();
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
  job.rgb.resize(static_cast<std::size_t>(width) * 3);
  job.feeder = std::make_unique<RowFeeder>(sink, static_cast<int>(width), static_cast<int>(height), aspect);
  if (passes == 1) {
    job.row.resize(rowBytes);
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(job.png, job.row.data(), nullptr);
      PngEmit(job, job.row.data(), static_cast<int>(width));
    }
  } else {
    // Interlaced: every pass touches every row, so the picture is held whole.
    job.held.emplace(Bytes(rowBytes, height, 1));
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
  job.feeder->FillRest();
  return result != 0;
}

// ---- GIF ----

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

bool DecodeGif(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink) {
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
    const HeldBytes held(Bytes(static_cast<unsigned>(width), static_cast<unsigned>(height), 3));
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

// ---- WebP ----

bool DecodeWebp(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink) {
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) throw NotAPicture(name);
  if (features.has_animation) throw NotAPicture(name);
  CheckPixels(name, static_cast<unsigned>(features.width), static_cast<unsigned>(features.height),
              WholePixelLimit);
  // Incremental, so a file cut short still gives the rows it has.
  const HeldBytes held(
      Bytes(static_cast<unsigned>(features.width), static_cast<unsigned>(features.height), 4));
  WebPIDecoder* decoder = WebPINewRGB(MODE_RGBA, nullptr, 0, 0);
  if (decoder == nullptr) throw std::bad_alloc();
  const VP8StatusCode status = WebPIUpdate(decoder, bytes.data(), bytes.size());
  int last = 0, width = 0, height = 0, stride = 0;
  const std::uint8_t* rgba = WebPIDecGetRGB(decoder, &last, &width, &height, &stride);
  if (rgba == nullptr || last <= 0 || width <= 0) {
    WebPIDelete(decoder);
    throw NotAPicture(name);
  }
  RowFeeder feeder(sink, width, height, 1.0);
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * 3);
  for (int y = 0; y < last; ++y) {
    const std::uint8_t* row = rgba + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        rgb[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(c)] =
            OverBlack(row[4 * x + c], row[4 * x + 3]);
    feeder.Row(rgb.data());
  }
  WebPIDelete(decoder);
  feeder.FillRest();
  return status != VP8_STATUS_OK || last < height;
}

// ---- TIFF ----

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

bool DecodeTiff(std::span<const std::uint8_t> bytes, const std::string& name, PictureSink& sink) {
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
  const HeldBytes held(Bytes(width, height, 5));  // the raster and the library's strips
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

void CheckPixels(const std::string& name, std::uint64_t width, std::uint64_t height, std::uint64_t limit) {
  if (width * height <= limit) return;
  throw ToolError(name, std::to_string(width) + "x" + std::to_string(height) + " pixels, past the limit of " +
                            std::to_string(limit) + " pixels");
}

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

StillFormat SniffStill(std::span<const std::uint8_t> bytes) {
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) return StillFormat::Png;
  if (StartsWith(bytes, 0, "\xff\xd8\xff", 3)) return StillFormat::Jpeg;
  if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6)) return StillFormat::Gif;
  if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) return StillFormat::Webp;
  if (StartsWith(bytes, 0, "II*\0", 4) || StartsWith(bytes, 0, "MM\0*", 4)) return StillFormat::Tiff;
  return StillFormat::Other;
}

bool DecodeStill(StillFormat format, std::span<const std::uint8_t> bytes, const std::string& name,
                 const PictureTarget& target, PictureSink& sink) {
  switch (format) {
    case StillFormat::Jpeg:
      return DecodeJpeg(bytes, name, target, sink);
    case StillFormat::Png:
      return DecodePng(bytes, name, sink);
    case StillFormat::Gif:
      return DecodeGif(bytes, name, sink);
    case StillFormat::Webp:
      return DecodeWebp(bytes, name, sink);
    case StillFormat::Tiff:
      return DecodeTiff(bytes, name, sink);
    case StillFormat::Other:
      break;
  }
  throw NotAPicture(name);
}
