// SPDX-License-Identifier: GPL-2.0-or-later
// Every format the tool knows, told by its first bytes, in one table: what
// it is, which decoder reads it and the module that decoder lives in. The
// same table refuses a picture or a video handed over as a frame file (any
// bytes at all are frames to a player), picks the decoder of a picture and
// picks a folder's pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

enum class MediaKind { Unknown, Picture, Video };

// Which decoder reads a format.
enum class Reader {
  Ffmpeg,  // in the video module
  Jpeg,    // in a module of its own, told where the picture goes (it decodes reduced)
  Png,     // built in
  Gif,     // built in
  Module,  // a still decoder in a module of its own
};

using MediaBytes = std::span<const std::uint8_t>;

struct MediaFormat {
  std::string_view name;
  MediaKind kind;
  // Starts as one does: enough to pick the decoder, and a folder's file.
  bool (*begins)(MediaBytes start);
  // Is one for certain: a frame file (characters and attributes) is never
  // taken for it, so two-byte signatures such as a bitmap's "BM" need more
  // of their header to agree. Null: `begins` is certain already.
  bool (*certain)(MediaBytes start);
  Reader reader;
  const char* module;  // the file of a Module or Jpeg reader
  bool inFolders;      // a folder's file of it is taken as a picture
  // Its index is often at its end: piped, it is kept in a temporary file
  // first, so the demuxer can seek.
  bool spooled = false;
};

// The bytes needed to tell.
inline constexpr std::size_t SignatureBytes = 32;

// Every format, those with a decoder of their own first.
std::span<const MediaFormat> MediaFormats();

// From the first SignatureBytes bytes of a file (fewer when it is shorter):
// what it certainly is.
MediaKind RecogniseMedia(MediaBytes start);

// The format whose decoder reads a file starting so; null: none of its
// own (FFmpeg is tried).
const MediaFormat* StillFormatOf(MediaBytes start);

// The first format a file starting so begins as; null: none.
const MediaFormat* FormatStartingAs(MediaBytes start);

// Whether a folder's file starting so is one of its pictures.
bool PictureInFolder(MediaBytes start);
