#include "media_signature.h"

#include <cstring>
#include <string_view>

namespace {

bool At(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  return bytes.size() >= offset + text.size() &&
         std::memcmp(bytes.data() + offset, text.data(), text.size()) == 0;
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

bool IsBitmap(std::span<const std::uint8_t> b) {
  if (!At(b, 0, "BM") || b.size() < 18) return false;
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

// ISO base media (MP4, MOV, 3GP, HEIF, AVIF): a first box "ftyp" of a small size.
MediaKind IsoMedia(std::span<const std::uint8_t> b) {
  if (b.size() < 12 || b[0] != 0 || b[1] != 0 || !At(b, 4, "ftyp")) return MediaKind::Unknown;
  for (const char* still : {"avif", "avis", "heic", "heix", "heim", "heis", "mif1", "msf1", "jxl "})
    if (At(b, 8, still)) return MediaKind::Picture;
  return MediaKind::Video;
}

}  // namespace

MediaKind RecogniseMedia(std::span<const std::uint8_t> b) {
  using std::string_view_literals::operator""sv;
  // A JPEG's start of image is followed by a marker; JPEG XL only in its
  // container (a bare codestream's two bytes could start a frame).
  const bool jpeg = At(b, 0, "\xff\xd8\xff"sv) && b.size() > 3 && b[3] >= 0xC0 && b[3] != 0xFF;
  if (At(b, 0, "\x89PNG\r\n\x1a\n"sv) || jpeg || At(b, 0, "GIF87a") || At(b, 0, "GIF89a") ||
      At(b, 0, "II*\0"sv) || At(b, 0, "MM\0*"sv) || At(b, 0, "qoif") ||
      At(b, 0, "\0\0\0\x0cJXL \r\n\x87\n"sv) || IsBitmap(b) || (At(b, 0, "RIFF") && At(b, 8, "WEBP")))
    return MediaKind::Picture;
  if (const MediaKind iso = IsoMedia(b); iso != MediaKind::Unknown) return iso;
  if (At(b, 0, "\x1a\x45\xdf\xa3"sv) ||                            // Matroska, WebM
      (At(b, 0, "RIFF") && At(b, 8, "AVI ")) ||                    // AVI
      At(b, 0, "OggS") || At(b, 0, "FLV\x01"sv) ||                 // Ogg, Flash video
      At(b, 0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11"sv) ||            // ASF, WMV
      At(b, 0, "\0\0\x01\xba"sv) || At(b, 0, "\0\0\x01\xb3"sv) ||  // MPEG program stream, video
      (b.size() >= 8 && b[0] == 0 && b[1] == 0 &&
       (At(b, 4, "moov") || At(b, 4, "mdat"))))  // QuickTime without ftyp
    return MediaKind::Video;
  return MediaKind::Unknown;
}
