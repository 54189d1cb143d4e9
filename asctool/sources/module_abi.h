// SPDX-License-Identifier: GPL-2.0-or-later
// What crosses between the tool and its decoder modules (loaded with
// dlopen): plain C structs, functions and status codes. No C++ object and
// no exception crosses; a failure comes back as a status and a message,
// and the tool throws it again on its side.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "picture_sink.h"
#include "tool_error.h"

extern "C" {

// How a call ended.
enum AsctoolStatus {
  AsctoolOk = 0,
  AsctoolFailed = 1,    // the message says why, as the tool reports it
  AsctoolNoMemory = 2,  //
  AsctoolStopped = 3,   // the tool's rows said stop (it knows why)
  AsctoolEnd = 4,       // no more frames
};

// Where decoded rows go, top first: each call returns 0 to go on, anything
// else to stop.
struct AsctoolRows {
  void* self;
  int (*begin)(void* self, int width, int height, double pixelAspect);
  int (*row)(void* self, const uint8_t* rgb);  // width * 3 bytes of sRGB
  int (*planar_row)(void* self, const uint8_t* red, const uint8_t* green, const uint8_t* blue, int width);
};

// A message of a failed call: the module writes it, its end included.
struct AsctoolMessage {
  char* text;
  size_t size;
};

// The tool's side of a decoder: pictures decoded whole share one budget,
// so the workers of a film hold no more than about 512 MB of them at once,
// whichever decoder holds them.
struct AsctoolStillHost {
  void (*hold)(uint64_t bytes);  // waits until they fit
  void (*release)(uint64_t bytes);
  int (*interrupted)(void);  // nonzero once the run is to end (long loops ask)
};

// A still decoder's module: decodes the picture of `size` bytes into the
// rows. *damaged is set to 1 when the picture was damaged and the rows
// after the damage are black.
typedef int (*AsctoolDecodeStill)(const AsctoolStillHost* host, const uint8_t* bytes, size_t size,
                                  const char* name, const AsctoolRows* rows, int* damaged,
                                  AsctoolMessage message);

// Where a picture goes, for a decoder that can reduce it as it decodes
// (JPEG's DCT scaling): for a picture of this size and pixel aspect, how
// much of it is shown and what that covers, in the picture's pixels and in
// the output's. `shown` returns 0 when the picture is wanted at full size.
struct AsctoolShown {
  double width, height, output_width, output_height;
};
struct AsctoolTarget {
  const void* self;
  int (*shown)(const void* self, int width, int height, double pixelAspect, AsctoolShown* part);
};

// A still decoder that takes the target too.
typedef int (*AsctoolDecodeStillFor)(const AsctoolStillHost* host, const AsctoolTarget* target,
                                     const uint8_t* bytes, size_t size, const char* name,
                                     const AsctoolRows* rows, int* damaged, AsctoolMessage message);

struct AsctoolVideo;       // a video opened by the video module
struct AsctoolVideoFrame;  // one of its decoded frames

struct AsctoolVideoInput {
  int fd;               // read in order, seeked only if a regular file; -1: the bytes
  const uint8_t* data;  // bytes in memory
  size_t size;
  const char* head;  // bytes already taken from the descriptor, read first
  size_t head_size;
  const char* name;  // for messages
};

// The video module's functions. A video owns the input's descriptor from
// `open` on, even when it fails.
struct AsctoolVideoApi {
  int (*open)(const AsctoolVideoInput* input, int picture, unsigned threads, AsctoolVideo** video,
              AsctoolMessage message);
  void (*close)(AsctoolVideo* video);
  // AsctoolOk with the next frame (its times in time-base units), AsctoolEnd after the last.
  int (*next)(AsctoolVideo* video, AsctoolVideoFrame** frame, int64_t* pts, int64_t* duration,
              AsctoolMessage message);
  void (*seek_before)(AsctoolVideo* video, int64_t microseconds);
  void (*time_base)(const AsctoolVideo* video, int64_t* num, int64_t* den);
  // 1 when the container states its playing time.
  int (*duration)(const AsctoolVideo* video, int64_t* microseconds);
  // `wanted` (nonzero: shown) is called on the thread that calls `next`.
  void (*skip_unwanted)(AsctoolVideo* video, int (*wanted)(void* self, int64_t from, int64_t to), void* self);
  // May be called for several frames at once, from any thread.
  int (*deliver)(const AsctoolVideoFrame* frame, const AsctoolRows* rows, AsctoolMessage message);
  size_t (*bytes)(const AsctoolVideoFrame* frame);
  void (*release)(AsctoolVideoFrame* frame);
};
typedef const AsctoolVideoApi* (*AsctoolVideoEntry)(void);
}

inline constexpr const char* DecodeStillEntry = "asctool_decode_still";
inline constexpr const char* DecodeStillForEntry = "asctool_decode_still_for";
inline constexpr const char* VideoModuleEntry = "asctool_video_api";

// ---- the tool's side ----

// A sink as rows a module may call: what the sink throws is kept here and
// thrown again once the module has returned.
class RowsForModule {
 public:
  explicit RowsForModule(PictureSink& sink)
      : sink_(sink), rows_{this, &RowsForModule::Begin, &RowsForModule::Row, &RowsForModule::PlanarRow} {}
  const AsctoolRows* rows() const { return &rows_; }
  const std::exception_ptr& failure() const { return failure_; }

 private:
  template <typename Call>
  static int Guard(void* self, Call call) {
    auto* me = static_cast<RowsForModule*>(self);
    try {
      call(me->sink_);
      return 0;
    } catch (...) {
      me->failure_ = std::current_exception();
      return 1;
    }
  }
  static int Begin(void* self, int width, int height, double aspect) {
    return Guard(self, [&](PictureSink& s) { s.Begin(width, height, aspect); });
  }
  static int Row(void* self, const uint8_t* rgb) {
    return Guard(self, [&](PictureSink& s) { s.Row(rgb); });
  }
  static int PlanarRow(void* self, const uint8_t* r, const uint8_t* g, const uint8_t* b, int width) {
    return Guard(self, [&](PictureSink& s) { s.PlanarRow(r, g, b, width); });
  }

  PictureSink& sink_;
  AsctoolRows rows_;
  std::exception_ptr failure_;
};

// A buffer for a module's message.
struct ModuleMessage {
  char text[8192] = {};  // room for the longest path and its reason
  AsctoolMessage message() { return AsctoolMessage{text, sizeof text}; }
};

// Throws what a module's status says, if it failed: its message as a
// ToolError, or what the tool's rows threw.
inline void ThrowIfFailed(int status, const ModuleMessage& message, const RowsForModule* rows = nullptr) {
  switch (status) {
    case AsctoolOk:
    case AsctoolEnd:
      return;
    case AsctoolNoMemory:
      throw std::bad_alloc();
    case AsctoolStopped:
      if (rows != nullptr && rows->failure()) std::rethrow_exception(rows->failure());
      throw ToolError("", "interrupted");
    default:
      throw ToolError("", message.text);
  }
}

// ---- a module's side ----

// Rows as a sink for the module's own code: a stop from the tool ends the
// decoding by this exception, which the module's entry catches.
struct RowsStopped {};

class ModuleRows final : public PictureSink {
 public:
  explicit ModuleRows(const AsctoolRows& rows) : rows_(rows) {}
  void Begin(int width, int height, double pixelAspect) override {
    if (rows_.begin(rows_.self, width, height, pixelAspect) != 0) throw RowsStopped{};
  }
  void Row(const std::uint8_t* rgb) override {
    if (rows_.row(rows_.self, rgb) != 0) throw RowsStopped{};
  }
  void PlanarRow(const std::uint8_t* red, const std::uint8_t* green, const std::uint8_t* blue,
                 int width) override {
    if (rows_.planar_row(rows_.self, red, green, blue, width) != 0) throw RowsStopped{};
  }

 private:
  const AsctoolRows& rows_;
};

// Runs a module's entry: whatever it throws becomes a status (and the message).
template <typename Call>
int ModuleCall(AsctoolMessage message, Call call) noexcept {
  const auto say = [&](const char* text) {
    if (message.size > 0) std::snprintf(message.text, message.size, "%s", text);
  };
  try {
    return call();
  } catch (const RowsStopped&) {
    return AsctoolStopped;
  } catch (const std::bad_alloc&) {
    return AsctoolNoMemory;
  } catch (const std::exception& e) {
    say(e.what());
    return AsctoolFailed;
  } catch (...) {
    say("cannot decode: an unknown failure");
    return AsctoolFailed;
  }
}

// A still module's entry, around its decoder: bool decode(const
// AsctoolStillHost&, std::span<const std::uint8_t>, const char* name,
// PictureSink&), true when the picture was damaged.
#define ASCTOOL_STILL_MODULE(decode)                                                               \
  extern "C" __attribute__((visibility("default"))) int asctool_decode_still(                      \
      const AsctoolStillHost* host, const std::uint8_t* bytes, std::size_t size, const char* name, \
      const AsctoolRows* rows, int* damaged, AsctoolMessage message) {                             \
    return ModuleCall(message, [&] {                                                               \
      ModuleRows sink(*rows);                                                                      \
      *damaged = decode(*host, {bytes, size}, name, sink) ? 1 : 0;                                 \
      return AsctoolOk;                                                                            \
    });                                                                                            \
  }
