// SPDX-License-Identifier: GPL-2.0-or-later
#include "media_signature.h"

#include <array>
#include <cstring>

namespace {

using std::string_view_literals::operator""sv;

bool At(MediaBytes bytes, std::size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

std::uint32_t Le32(MediaBytes b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool Png(MediaBytes b) { return At(b, 0, "\x89PNG"); }
bool PngCertain(MediaBytes b) { return At(b, 0, "\x89PNG\r\n\x1a\n"sv); }
bool Jpeg(MediaBytes b) { return At(b, 0, "\xff\xd8\xff"sv); }
// A JPEG's start of image is followed by a marker.
bool JpegCertain(MediaBytes b) { return Jpeg(b) && b.size() > 3 && b[3] >= 0xC0 && b[3] != 0xFF; }
bool Gif(MediaBytes b) { return At(b, 0, "GIF8"); }
bool GifCertain(MediaBytes b) { return At(b, 0, "GIF87a") || At(b, 0, "GIF89a"); }
bool Webp(MediaBytes b) { return At(b, 0, "RIFF") && At(b, 8, "WEBP"); }
bool Tiff(MediaBytes b) { return At(b, 0, "II*\0"sv) || At(b, 0, "MM\0*"sv); }
bool Bitmap(MediaBytes b) { return At(b, 0, "BM"); }
bool BitmapCertain(MediaBytes b) {
  if (!Bitmap(b) || b.size() < 18) return false;
  // The reserved words are zero and the info header has one of its sizes.
  if (Le32(b, 6) != 0) return false;
  switch (Le32(b, 14)) {
    case 12:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      return true;
    default:
      return false;
  }
}
bool Qoi(MediaBytes b) { return At(b, 0, "qoif"); }
// JPEG XL only in its container: a bare codestream's two bytes could start a frame.
bool JpegXl(MediaBytes b) { return At(b, 0, "\0\0\0\x0cJXL \r\n\x87\n"sv); }

// ISO base media (MP4, MOV, 3GP, HEIF, AVIF): a first box "ftyp" of a
// small size, the brand telling a still from a video.
bool Iso(MediaBytes b) { return b.size() >= 12 && b[0] == 0 && b[1] == 0 && At(b, 4, "ftyp"); }
bool IsoStill(MediaBytes b) {
  if (!Iso(b)) return false;
  for (const char* still : {"avif", "avis", "heic", "heix", "heim", "heis", "mif1", "msf1", "jxl "})
    if (At(b, 8, still)) return true;
  return false;
}
bool IsoVideo(MediaBytes b) { return Iso(b) && !IsoStill(b); }
bool Matroska(MediaBytes b) { return At(b, 0, "\x1a\x45\xdf\xa3"sv); }  // and WebM
bool Avi(MediaBytes b) { return At(b, 0, "RIFF") && At(b, 8, "AVI "); }
bool Ogg(MediaBytes b) { return At(b, 0, "OggS"); }
bool Flv(MediaBytes b) { return At(b, 0, "FLV\x01"sv); }
bool Asf(MediaBytes b) { return At(b, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv); }  // and WMV
bool Mpeg(MediaBytes b) { return At(b, 0, "\0\0\x01\xba"sv) || At(b, 0, "\0\0\x01\xb3"sv); }
bool QuickTime(MediaBytes b) {  // without ftyp
  return b.size() >= 8 && b[0] == 0 && b[1] == 0 && (At(b, 4, "moov") || At(b, 4, "mdat"));
}

constexpr MediaKind Picture = MediaKind::Picture;
constexpr MediaKind Video = MediaKind::Video;

const std::array Formats{
    MediaFormat{"PNG", Picture, Png, PngCertain, Reader::Png, nullptr, true},
    MediaFormat{"JPEG", Picture, Jpeg, JpegCertain, Reader::Jpeg, "asctool-jpeg.so", true},
    MediaFormat{"GIF", Picture, Gif, GifCertain, Reader::Gif, nullptr, true},
    MediaFormat{"WebP", Picture, Webp, nullptr, Reader::Module, "asctool-webp.so", true},
    MediaFormat{"TIFF", Picture, Tiff, nullptr, Reader::Module, "asctool-tiff.so", true},
    MediaFormat{"BMP", Picture, Bitmap, BitmapCertain, Reader::Ffmpeg, nullptr, true},
    MediaFormat{"QOI", Picture, Qoi, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"JPEG XL", Picture, JpegXl, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"HEIF", Picture, IsoStill, nullptr, Reader::Ffmpeg, nullptr, false, true},
    MediaFormat{"MP4", Video, IsoVideo, nullptr, Reader::Ffmpeg, nullptr, false, true},
    MediaFormat{"Matroska", Video, Matroska, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"AVI", Video, Avi, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"Ogg", Video, Ogg, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"FLV", Video, Flv, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"ASF", Video, Asf, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"MPEG", Video, Mpeg, nullptr, Reader::Ffmpeg, nullptr, false},
    MediaFormat{"QuickTime", Video, QuickTime, nullptr, Reader::Ffmpeg, nullptr, false},
};

}  // namespace

std::span<const MediaFormat> MediaFormats() { return Formats; }

MediaKind RecogniseMedia(MediaBytes start) {
  for (const MediaFormat& format : Formats)
    if ((format.certain != nullptr ? format.certain : format.begins)(start)) return format.kind;
  return MediaKind::Unknown;
}

const MediaFormat* FormatStartingAs(MediaBytes start) {
  for (const MediaFormat& format : Formats)
    if (format.begins(start)) return &format;
  return nullptr;
}

const MediaFormat* StillFormatOf(MediaBytes start) {
  for (const MediaFormat& format : Formats)
    if (format.reader != Reader::Ffmpeg && format.begins(start)) return &format;
  return nullptr;
}

bool PictureInFolder(MediaBytes start) {
  for (const MediaFormat& format : Formats)
    if (format.inFolders && format.begins(start)) return true;
  return false;
}
