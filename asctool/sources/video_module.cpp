// SPDX-License-Identifier: GPL-2.0-or-later
// The FFmpeg side of the tool, built as a module of its own: only videos
// (and the few pictures no other library reads) load it and the ~130
// libraries FFmpeg brings.
#include "video_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_handles.h"
#include "module_abi.h"
#include "tool_error.h"

namespace {

// FFmpeg's AV_TIME_BASE_Q, which is a C compound literal.
constexpr AVRational Microseconds{1, AV_TIME_BASE};

enum class Kind { Picture, Video };

void QuietLibraries() {
  // The tool reports failures in its own words; FFmpeg's log would only add noise.
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

std::string AvErrorText(int error) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(error, text.data(), text.size());
  return text.data();
}

std::string NotWhat(Kind kind) { return kind == Kind::Picture ? "not a picture" : "not a video"; }

// What the decoder's own frames may take.
constexpr std::uint64_t DecoderMemory = std::uint64_t{128} << 20;

// Reads the input for FFmpeg: a descriptor in order (seeking only a
// regular file), or bytes in memory.
struct InputReader {
  VideoInput input;
  bool seekable = false;
  std::int64_t size = -1;
  std::size_t position = 0;  // in memory

  static int Read(void* opaque, std::uint8_t* buffer, int count) {
    auto* self = static_cast<InputReader*>(opaque);
    if (self->input.data != nullptr) {
      const std::size_t left = self->input.size - self->position;
      const std::size_t n = std::min(left, static_cast<std::size_t>(count));
      if (n == 0) return AVERROR_EOF;
      std::memcpy(buffer, self->input.data + self->position, n);
      self->position += n;
      return static_cast<int>(n);
    }
    if (self->position < self->input.head.size()) {
      const std::size_t n =
          std::min(self->input.head.size() - self->position, static_cast<std::size_t>(count));
      std::memcpy(buffer, self->input.head.data() + self->position, n);
      self->position += n;
      return static_cast<int>(n);
    }
    for (;;) {
      const ssize_t n = read(self->input.fd, buffer, static_cast<std::size_t>(count));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<InputReader*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) return self->size;
    whence &= ~AVSEEK_FORCE;
    if (self->input.data != nullptr) {
      std::int64_t to = whence == SEEK_SET   ? offset
                        : whence == SEEK_CUR ? static_cast<std::int64_t>(self->position) + offset
                                             : static_cast<std::int64_t>(self->input.size) + offset;
      if (to < 0 || to > static_cast<std::int64_t>(self->input.size)) return AVERROR(EINVAL);
      self->position = static_cast<std::size_t>(to);
      return to;
    }
    if (!self->seekable) return AVERROR(ESPIPE);
    const off_t to = lseek(self->input.fd, offset, whence);
    return to < 0 ? AVERROR(errno) : to;
  }
};

struct AvioDeleter {
  void operator()(AVIOContext* c) const {
    if (c == nullptr) return;
    av_freep(&c->buffer);
    avio_context_free(&c);
  }
};

bool IsPictureCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_PNG:
    case AV_CODEC_ID_APNG:
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_GIF:
    case AV_CODEC_ID_WEBP:
    case AV_CODEC_ID_TIFF:
    case AV_CODEC_ID_BMP:
      return true;
    default:
      return false;
  }
}

// Demuxers that take any text for a picture (by the file's extension, which
// includes .asc): text is never a video here.
bool IsTextDemuxer(std::string_view name) {
  return name == "tty" || name == "bin" || name == "xbin" || name == "idf" || name == "adf";
}

struct SwsDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

// The rotation a phone video asks for, as an EXIF orientation.
int DisplayOrientation(const AVStream* stream) {
  size_t size = 0;
  const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(std::int32_t)) return 1;
  const double angle = av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
  if (std::isnan(angle)) return 1;
  // Anticlockwise degrees; the picture is turned back by as much.
  const long quarter = ((std::lround(-angle / 90.0) % 4) + 4) % 4;
  return quarter == 1 ? 6 : quarter == 2 ? 3 : quarter == 3 ? 8 : 1;
}

void FrameToSink(const AVFrame& frame, const std::string& source, PictureSink& sink);

class DecodedFrame final : public VideoFrame {
 public:
  DecodedFrame(AVFrame* frame, int orientation, std::string name)
      : frame_(frame), orientation_(orientation), name_(std::move(name)) {}
  ~DecodedFrame() override { av_frame_free(&frame_); }
  DecodedFrame(const DecodedFrame&) = delete;
  DecodedFrame& operator=(const DecodedFrame&) = delete;
  RgbImage ToRgb() const override {
    ImageCollector collector;
    FrameToSink(*frame_, name_, collector);
    return orientation_ == 1 ? std::move(collector.image) : Oriented(collector.image, orientation_);
  }
  void Deliver(PictureSink& sink) const override {
    if (orientation_ == 1)
      FrameToSink(*frame_, name_, sink);
    else
      DeliverImage(ToRgb(), sink);
  }
  std::size_t Bytes() const override {
    std::size_t total = sizeof(AVFrame);
    for (const AVBufferRef* b : frame_->buf)
      if (b != nullptr) total += b->size;
    // and the sRGB planes a worker makes of it (twice that when it must turn)
    const std::size_t pixels =
        static_cast<std::size_t>(frame_->width) * static_cast<std::size_t>(frame_->height);
    return total + pixels * (orientation_ == 1 ? 3 : 9);
  }

 private:
  AVFrame* frame_;
  int orientation_;
  std::string name_;
};

// Closes the input's descriptor, which the source owns, however it ends.
struct OwnedFd {
  int fd = -1;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
};

class FfmpegSource final : public VideoSource {
 public:
  FfmpegSource(const VideoInput& input, Expect expect, unsigned threads) {
    owned.fd = input.fd;
    Open(input, expect == Expect::Picture ? Kind::Picture : Kind::Video, threads);
  }
  std::optional<Frame> Next() override;
  void SeekBefore(std::int64_t microseconds) override;
  std::int64_t TimeBaseNum() const override { return stream->time_base.num; }
  std::int64_t TimeBaseDen() const override { return stream->time_base.den; }
  std::optional<std::int64_t> DurationMicroseconds() const override;
  void SkipUnwanted(Wanted given) override { wanted = std::move(given); }

 private:
  void Open(const VideoInput& input, Kind what, unsigned threads);
  bool Unwanted(const AVPacket& p);
  void Delivered(const AVFrame& frame);

  OwnedFd owned;
  std::string path;
  Kind kind = Kind::Video;
  InputReader reader;
  std::unique_ptr<AVIOContext, AvioDeleter> io;
  std::unique_ptr<AVFormatContext, FormatDeleter> format;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec;
  std::unique_ptr<AVPacket, PacketDeleter> packet{av_packet_alloc()};
  AVStream* stream = nullptr;
  std::int64_t start_pts = 0;
  std::int64_t default_duration = 1;
  std::int64_t next_pts = 0;  // for frames that come without a time
  int orientation = 1;

  // Leaving frames undecoded. Only H.264 says of every frame whether any
  // other is made from it (nal_ref_idc), and only while the timing stays
  // sound: every packet timed, the frames out in the order of their times,
  // each with its own packet's time.
  Wanted wanted;
  bool may_skip = false;
  std::array<std::int64_t, 16> recent{};  // the latest packets' times, in decoding order
  std::size_t recent_count = 0;
  std::size_t recent_at = 0;
  int reorder = 0;  // the most packets yet seen before one but shown after it
  std::int64_t last_out = AV_NOPTS_VALUE;
};

// Whether the decoder may leave the packet's frame out (it does so only
// when no other frame refers to it). The frame is never shown if no tick
// falls between its time and the earliest later time among the packets
// already read: the frame after it comes no later than that.
bool FfmpegSource::Unwanted(const AVPacket& p) {
  if (!wanted || !may_skip) return false;
  if (p.pts == AV_NOPTS_VALUE) {
    may_skip = false;
    return false;
  }
  int later = 0;
  std::int64_t next = INT64_MAX;
  for (std::size_t i = 0; i < recent_count; ++i) {
    if (recent[i] > p.pts) {
      ++later;
      next = std::min(next, recent[i]);
    }
  }
  recent[recent_at] = p.pts;
  recent_at = (recent_at + 1) % recent.size();
  recent_count = std::min(recent_count + 1, recent.size());
  reorder = std::max(reorder, later);
  if ((p.flags & AV_PKT_FLAG_KEY) != 0 || next == INT64_MAX) return false;
  // A decoder holding back fewer frames than the stream reorders could put
  // them out of order, and then which one shows would depend on the others.
  if (codec->has_b_frames < reorder) return false;
  // Its own end must not be the film's.
  const std::int64_t duration = p.duration > 0 ? p.duration : default_duration;
  if (p.pts > next - duration) return false;
  return !wanted(p.pts - start_pts, next - start_pts);
}

void FfmpegSource::Delivered(const AVFrame& frame) {
  if (frame.pts == AV_NOPTS_VALUE || frame.best_effort_timestamp != frame.pts ||
      (last_out != AV_NOPTS_VALUE && frame.pts <= last_out))
    may_skip = false;
  last_out = frame.pts;
}

void FfmpegSource::Open(const VideoInput& input, Kind what, unsigned threads) {
  QuietLibraries();
  path = input.name;
  kind = what;
  reader.input = input;
  if (input.data != nullptr) {
    reader.size = static_cast<std::int64_t>(input.size);
  } else {
    struct stat info {};
    if (fstat(input.fd, &info) == 0 && S_ISREG(info.st_mode)) {
      reader.seekable = true;
      reader.size = info.st_size;
    }
  }
  constexpr int BufferBytes = 1 << 16;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(BufferBytes));
  if (buffer == nullptr) throw ToolError(path, "cannot decode: out of memory");
  io.reset(avio_alloc_context(buffer, BufferBytes, 0, &reader, &InputReader::Read, nullptr,
                              reader.seekable || input.data != nullptr ? &InputReader::Seek : nullptr));
  if (!io) {
    av_free(buffer);
    throw ToolError(path, "cannot decode: out of memory");
  }
  if (!reader.seekable && input.data == nullptr) io->seekable = 0;

  AVFormatContext* opened = avformat_alloc_context();
  if (opened == nullptr) throw ToolError(path, "cannot decode: out of memory");
  opened->pb = io.get();
  opened->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only helps the probe; it is never opened by FFmpeg.
  const int status = avformat_open_input(&opened, nullptr, nullptr, nullptr);
  if (status < 0) throw ToolError(path, NotWhat(kind));  // FFmpeg freed the context
  format.reset(opened);
  if (IsTextDemuxer(format->iformat->name)) throw ToolError(path, NotWhat(kind));
  // FFmpeg decodes a frame whole: a frame past the limit is refused by the
  // decoder itself, in the probe of the streams as after it.
  // The sizes the header gives (the probe forgets the size of a frame it refused).
  std::vector<std::pair<int, int>> headerSizes;
  for (unsigned i = 0; i < format->nb_streams; ++i)
    headerSizes.emplace_back(std::max(0, format->streams[i]->codecpar->width),
                             std::max(0, format->streams[i]->codecpar->height));
  std::vector<AVDictionary*> limits(format->nb_streams, nullptr);
  const std::string mostPixels = std::to_string(WholePixelLimit);
  for (AVDictionary*& limit : limits) av_dict_set(&limit, "max_pixels", mostPixels.c_str(), 0);
  const int probed = avformat_find_stream_info(format.get(), limits.data());
  for (AVDictionary*& limit : limits) av_dict_free(&limit);
  if (probed < 0) throw ToolError(path, NotWhat(kind));

  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index == AVERROR_DECODER_NOT_FOUND) throw ToolError(path, "cannot decode: no decoder for its video");
  if (index < 0) throw ToolError(path, kind == Kind::Picture ? "not a picture" : "no video stream");
  stream = format->streams[index];
  if (kind == Kind::Video && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0)
    throw ToolError(path, "no video stream");
  if (kind == Kind::Picture && !IsPictureCodec(stream->codecpar->codec_id))
    throw ToolError(path, "not a picture");
  for (unsigned i = 0; i < format->nb_streams; ++i)
    if (static_cast<int>(i) != index) format->streams[i]->discard = AVDISCARD_ALL;

  codec.reset(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0)
    throw ToolError(path, "cannot decode: out of memory");
  const auto shownSize = [](int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height) + " pixels, past the limit of " +
           std::to_string(WholePixelLimit) + " pixels";
  };
  if (static_cast<std::size_t>(index) < headerSizes.size()) {
    const auto [width, height] = headerSizes[static_cast<std::size_t>(index)];
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > WholePixelLimit)
      throw ToolError(path, shownSize(width, height));
  }
  if (static_cast<std::uint64_t>(codec->width) * static_cast<std::uint64_t>(codec->height) > WholePixelLimit)
    throw ToolError(path, shownSize(codec->width, codec->height));
  codec->max_pixels = static_cast<std::int64_t>(WholePixelLimit);  // a later frame may be larger
  // Each frame thread holds a frame or two of its own: for large frames
  // fewer threads, so the decoder stays within a quarter of the film's
  // memory budget. (0 threads: the decoder's own choice, bounded the same.)
  const std::uint64_t frameBytes = std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(codec->width) * static_cast<std::uint64_t>(codec->height) * 3);
  const std::uint64_t affordable = std::max<std::uint64_t>(1, (DecoderMemory / 2) / frameBytes);
  codec->thread_count = static_cast<int>(std::min<std::uint64_t>(affordable, threads == 0 ? 16 : threads));
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
    throw ToolError(path, "cannot decode: " + std::string(decoder->name) + " refused the stream");

  if (stream->start_time != AV_NOPTS_VALUE) {
    start_pts = stream->start_time;
  } else if (format->start_time != AV_NOPTS_VALUE) {
    start_pts = av_rescale_q(format->start_time, Microseconds, stream->time_base);
  }
  const AVRational rate = av_guess_frame_rate(format.get(), stream, nullptr);
  if (rate.num > 0 && rate.den > 0)
    default_duration = std::max<std::int64_t>(1, av_rescale_q(1, av_inv_q(rate), stream->time_base));
  orientation = DisplayOrientation(stream);
  may_skip = kind == Kind::Video && codec->codec_id == AV_CODEC_ID_H264;
}

std::optional<std::int64_t> FfmpegSource::DurationMicroseconds() const {
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) return format->duration;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, Microseconds);
  return std::nullopt;
}

void FfmpegSource::SeekBefore(std::int64_t microseconds) {
  FfmpegSource& s = *this;
  const std::int64_t target = av_rescale_q(microseconds, Microseconds, s.stream->time_base) + s.start_pts;
  if (avformat_seek_file(s.format.get(), s.stream->index, INT64_MIN, target, target, 0) >= 0) {
    avcodec_flush_buffers(s.codec.get());
    s.recent_count = 0;
    s.last_out = AV_NOPTS_VALUE;
  }
}

std::optional<VideoSource::Frame> FfmpegSource::Next() {
  FfmpegSource& s = *this;
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  if (!frame) throw ToolError(s.path, "cannot decode: out of memory");
  for (;;) {
    const int received = avcodec_receive_frame(s.codec.get(), frame.get());
    if (received == 0) break;
    if (received == AVERROR_EOF) return std::nullopt;
    if (received != AVERROR(EAGAIN)) throw ToolError(s.path, "cannot decode: " + AvErrorText(received));
    const int read = av_read_frame(s.format.get(), s.packet.get());
    if (read < 0) {
      // The end, or a read error that ends the input as well: drain the decoder.
      s.codec->skip_frame = AVDISCARD_DEFAULT;
      avcodec_send_packet(s.codec.get(), nullptr);
      continue;
    }
    if (s.packet->stream_index == s.stream->index) {
      // Read by the decoder as this packet goes in (each frame thread takes a copy).
      s.codec->skip_frame = s.Unwanted(*s.packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
      const int sent = avcodec_send_packet(s.codec.get(), s.packet.get());
      // A damaged packet costs its frame, not the whole film.
      if (sent < 0 && sent != AVERROR_INVALIDDATA && sent != AVERROR(EAGAIN)) {
        av_packet_unref(s.packet.get());
        throw ToolError(s.path, "cannot decode: " + AvErrorText(sent));
      }
    }
    av_packet_unref(s.packet.get());
  }
  s.Delivered(*frame);
  Frame out;
  const std::int64_t stamp = frame->best_effort_timestamp;
  out.pts = stamp == AV_NOPTS_VALUE ? s.next_pts : stamp - s.start_pts;
  out.duration = frame->pkt_duration > 0 ? frame->pkt_duration : s.default_duration;
  s.next_pts = out.pts + out.duration;
  out.picture = std::make_shared<DecodedFrame>(frame.release(), s.orientation, s.path);
  return out;
}

// The deprecated full-range YUV formats, as the plain format plus the range.
AVPixelFormat PlainYuv(AVPixelFormat format, bool& fullRange) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
      fullRange = true;
      return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
      fullRange = true;
      return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
      fullRange = true;
      return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
      fullRange = true;
      return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
      fullRange = true;
      return AV_PIX_FMT_YUV411P;
    default:
      return format;
  }
}

int SwsColorspace(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_DEFAULT;
  }
}

void FrameToSink(const AVFrame& frame, const std::string& source, PictureSink& sink) {
  bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
  const AVPixelFormat format = PlainYuv(static_cast<AVPixelFormat>(frame.format), fullRange);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) != 0)
    throw ToolError(source, "cannot decode: unusable pixel format");
  const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const bool yuv = (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (desc->flags & AV_PIX_FMT_FLAG_PAL) == 0 &&
                   desc->nb_components >= 3;
  // YUV goes to planar GBR: swscale's planar writer gives the same values
  // as its packed one, in less than half the time.
  const bool planar = yuv && !alpha;
  const AVPixelFormat target = alpha ? AV_PIX_FMT_RGBA : planar ? AV_PIX_FMT_GBRP : AV_PIX_FMT_RGB24;
  const int w = frame.width;
  const int h = frame.height;

  // Only the pixel format changes here, never the size: the one resampling
  // is ours, in linear light. Accurate rounding and full chroma keep the
  // conversion exact for RGB sources and as good as it gets for YUV ones.
  // One cached context per thread: the film workers convert side by side.
  thread_local std::unique_ptr<SwsContext, SwsDeleter> cached;
  SwsContext* sws = sws_getCachedContext(
      cached.release(), w, h, format, w, h, target,
      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
  cached.reset(sws);
  if (sws == nullptr) throw ToolError(source, "cannot decode: unusable pixel format");
  if (yuv) {
    const int* coefficients = sws_getCoefficients(SwsColorspace(frame.colorspace));
    sws_setColorspaceDetails(sws, coefficients, fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
  }

  RgbImage image;
  image.width = w;
  image.height = h;
  if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
    image.pixel_aspect = av_q2d(frame.sample_aspect_ratio);
  const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (planar) {
    // swscale writes every byte: no zeroing first. Each thread keeps its
    // planes for the next frame (a film's are all one size) unless large.
    constexpr std::size_t KeptBytes = std::size_t{8} << 20;
    thread_local std::unique_ptr<std::uint8_t[]> kept;
    thread_local std::size_t keptBytes = 0;
    std::unique_ptr<std::uint8_t[]> large;
    const std::size_t bytes = pixels * 3;
    if (bytes <= KeptBytes && keptBytes < bytes) {
      kept = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
      keptBytes = bytes;
    } else if (bytes > KeptBytes) {
      large = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
    }
    std::uint8_t* const gbr = large ? large.get() : kept.get();
    std::uint8_t* planes[4] = {gbr, gbr + pixels, gbr + 2 * pixels, nullptr};
    int strides[4] = {w, w, w, 0};
    sws_scale(sws, frame.data, frame.linesize, 0, h, planes, strides);
    // A row at a time, straight into the fitting.
    sink.Begin(w, h, image.pixel_aspect);
    for (int y = 0; y < h; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
      sink.PlanarRow(planes[2] + at, planes[0] + at, planes[1] + at, w);
    }
    return;
  }
  std::vector<std::uint8_t> converted(pixels * (alpha ? 4 : 3));
  std::uint8_t* planes[4] = {converted.data(), nullptr, nullptr, nullptr};
  int strides[4] = {w * (alpha ? 4 : 3), 0, 0, 0};
  sws_scale(sws, frame.data, frame.linesize, 0, h, planes, strides);
  if (!alpha) {
    image.rgb = std::move(converted);
    DeliverImage(image, sink);
    return;
  }
  image.rgb.resize(pixels * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned a = converted[4 * i + 3];
    for (std::size_t c = 0; c < 3; ++c)
      image.rgb[3 * i + c] = static_cast<std::uint8_t>((converted[4 * i + c] * a + 127) / 255);
  }
  DeliverImage(image, sink);
}

// ---- the C interface ----

FfmpegSource* Of(AsctoolVideo* video) { return reinterpret_cast<FfmpegSource*>(video); }
const FfmpegSource* Of(const AsctoolVideo* video) { return reinterpret_cast<const FfmpegSource*>(video); }
// A frame handed to the tool: its share of the decoded frame.
using HandedFrame = std::shared_ptr<const VideoFrame>;
const HandedFrame& Of(const AsctoolVideoFrame* frame) { return *reinterpret_cast<const HandedFrame*>(frame); }

int OpenVideo(const AsctoolVideoInput* given, int picture, unsigned threads, AsctoolVideo** video,
              AsctoolMessage message) {
  *video = nullptr;
  return ModuleCall(message, [&] {
    VideoInput input;
    input.fd = given->fd;
    input.data = given->data;
    input.size = given->size;
    try {
      if (given->head != nullptr) input.head.assign(given->head, given->head_size);
      input.name = given->name;
    } catch (...) {
      if (input.fd >= 0) close(input.fd);
      throw;
    }
    *video = reinterpret_cast<AsctoolVideo*>(new FfmpegSource(
        input, picture != 0 ? VideoSource::Expect::Picture : VideoSource::Expect::Video, threads));
    return AsctoolOk;
  });
}

int NextFrame(AsctoolVideo* video, AsctoolVideoFrame** frame, std::int64_t* pts, std::int64_t* duration,
              AsctoolMessage message) {
  *frame = nullptr;
  return ModuleCall(message, [&] {
    std::optional<VideoSource::Frame> next = Of(video)->Next();
    if (!next) return AsctoolEnd;
    *pts = next->pts;
    *duration = next->duration;
    *frame = reinterpret_cast<AsctoolVideoFrame*>(new HandedFrame(std::move(next->picture)));
    return AsctoolOk;
  });
}

const AsctoolVideoApi Api{
    OpenVideo,
    [](AsctoolVideo* video) { delete Of(video); },
    NextFrame,
    [](AsctoolVideo* video, std::int64_t microseconds) {
      // Best effort: a source that cannot seek is read from its start.
      try {
        Of(video)->SeekBefore(microseconds);
      } catch (...) {
      }
    },
    [](const AsctoolVideo* video, std::int64_t* num, std::int64_t* den) {
      *num = Of(video)->TimeBaseNum();
      *den = Of(video)->TimeBaseDen();
    },
    [](const AsctoolVideo* video, std::int64_t* microseconds) {
      const std::optional<std::int64_t> duration = Of(video)->DurationMicroseconds();
      if (duration) *microseconds = *duration;
      return duration ? 1 : 0;
    },
    [](AsctoolVideo* video, int (*wanted)(void*, std::int64_t, std::int64_t), void* self) {
      // Without it every frame is decoded, which gives the same film.
      try {
        Of(video)->SkipUnwanted(
            [wanted, self](std::int64_t from, std::int64_t to) { return wanted(self, from, to) != 0; });
      } catch (...) {
      }
    },
    [](const AsctoolVideoFrame* frame, const AsctoolRows* rows, AsctoolMessage message) {
      return ModuleCall(message, [&] {
        ModuleRows sink(*rows);
        Of(frame)->Deliver(sink);
        return AsctoolOk;
      });
    },
    [](const AsctoolVideoFrame* frame) { return Of(frame)->Bytes(); },
    [](AsctoolVideoFrame* frame) { delete reinterpret_cast<HandedFrame*>(frame); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AsctoolVideoApi* asctool_video_api() { return &Api; }
