// SPDX-License-Identifier: GPL-2.0-or-later
// The JPEG decoder (libjpeg-turbo, and libexif for the orientation), a
// module loaded on the first JPEG picture: a PNG, a film or a frame file
// does not map and bind the two libraries as the tool starts.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include "module_abi.h"
#include "rgb_image.h"
#include "still_parts.h"
#include "stills.h"

namespace {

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

// The EXIF orientation in a JPEG's APP1 segment (1 when there is none).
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
                         const AsctoolTarget& target) {
  const bool turned = orientation >= 5 && orientation <= 8;
  const int w = static_cast<int>(turned ? height : width);
  const int h = static_cast<int>(turned ? width : height);
  AsctoolShown p{};
  if (target.shown(target.self, w, h, turned ? 1.0 / aspect : aspect, &p) == 0) return 1;
  for (unsigned d : {8u, 4u, 2u})
    if (p.width / d >= p.output_width && p.height / d >= p.output_height) return d;
  return 1;
}

// Everything the decoding touches lives here, so the jump back from a
// library error skips no destructor.
struct JpegJob {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  std::vector<std::uint8_t> samples, rgb;
  RowFeeder* feeder = nullptr;
  const StillHost* host = nullptr;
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
bool JpegHeader(JpegJob& job, const AsctoolTarget& target, double& aspect) {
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
    if ((info.output_scanline & 1023) == 1023 && job.host->interrupted() != 0)
      throw ToolError("", "interrupted");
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

bool DecodeJpeg(const StillHost& host, const AsctoolTarget& target, std::span<const std::uint8_t> bytes,
                const std::string& name, PictureSink& sink) {
  JpegJob job;
  job.host = &host;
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
    held.emplace(host, Bytes(job.info.output_width, job.info.output_height, 6));
    turn = std::make_unique<OrientingSink>(sink, job.orientation);
    out = turn.get();
  }
  RowFeeder feeder(*out, static_cast<int>(job.info.output_width), static_cast<int>(job.info.output_height),
                   aspect);
  job.feeder = &feeder;
  const bool whole = JpegRows(job);
  if (!whole && feeder.rows() == 0) throw NotAPicture(name);
  const auto stop = [&host] { return host.interrupted() != 0; };
  feeder.FillRest(stop);
  if (stop()) throw ToolError("", "interrupted");
  if (turn) turn->Finish();
  return !whole || job.errors.warned;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int asctool_decode_still_for(
    const AsctoolStillHost* host, const AsctoolTarget* target, const std::uint8_t* bytes, std::size_t size,
    const char* name, const AsctoolRows* rows, int* damaged, AsctoolMessage message) {
  return ModuleCall(message, [&] {
    ModuleRows sink(*rows);
    *damaged = DecodeJpeg(*host, *target, {bytes, size}, name, sink) ? 1 : 0;
    return AsctoolOk;
  });
}
