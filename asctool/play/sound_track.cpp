// SPDX-License-Identifier: GPL-2.0-or-later
// The sound track: FFmpeg decodes it, SDL plays it. Built as a module of
// its own, reached through the C interface of sound_module.h.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include "ffmpeg_handles.h"
#include "sound_module.h"

namespace {

// FFmpeg's AV_TIME_BASE_Q, which is a C compound literal.
constexpr AVRational Microseconds{1, AV_TIME_BASE};

// How much sound waits in the device's queue: enough to ride out a busy
// moment, little enough that a pause or seek is heard at once.
constexpr double QueueSeconds = 0.25;
constexpr double PrimeSeconds = 0.1;
constexpr int DeviceSamples = 1024;  // a buffer of the device, in samples

struct SwrDeleter {
  void operator()(SwrContext* c) const { swr_free(&c); }
};

// Standard error sent nowhere while the sound system looks for a device:
// its libraries (ALSA's above all) print lines of their own when none is there.
class ChatterHeld {
 public:
  ChatterHeld() : saved_(::dup(STDERR_FILENO)) {
    const int none = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && none >= 0) ::dup2(none, STDERR_FILENO);
    if (none >= 0) ::close(none);
  }
  ~ChatterHeld() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  ChatterHeld(const ChatterHeld&) = delete;
  ChatterHeld& operator=(const ChatterHeld&) = delete;

 private:
  int saved_;
};

class SdlSound {
 public:
  ~SdlSound() { Stop(); }

  // Whether the sound was there but no device took it.
  bool NoDevice() const { return no_device_; }

  bool Open(const std::string& path, std::int64_t start) {
    start_us_ = start;
    AVFormatContext* opened = nullptr;
    const std::string url = "file:" + path;
    if (avformat_open_input(&opened, url.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(opened);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || decoder == nullptr) return false;
    stream_ = format_->streams[index];
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (static_cast<int>(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0) return false;
    if (avcodec_open2(codec_.get(), decoder, nullptr) < 0) return false;
    if (codec_->sample_rate <= 0 || codec_->ch_layout.nb_channels <= 0) return false;

    SDL_AudioSpec have{};
    {
      const ChatterHeld quiet;
      no_device_ = true;
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
      sdl_ = true;
      SDL_AudioSpec want{};
      want.freq = codec_->sample_rate;
      want.format = AUDIO_S16SYS;
      want.channels = static_cast<Uint8>(std::min(codec_->ch_layout.nb_channels, 2));
      want.samples = DeviceSamples;
      device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                    SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
      if (device_ == 0) return false;
      no_device_ = false;
    }
    rate_ = have.freq;
    channels_ = have.channels;

    AVChannelLayout out{};
    av_channel_layout_default(&out, channels_);
    SwrContext* swr = nullptr;
    const int made = swr_alloc_set_opts2(&swr, &out, AV_SAMPLE_FMT_S16, rate_, &codec_->ch_layout,
                                         codec_->sample_fmt, codec_->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    swr_.reset(swr);
    if (made < 0 || swr_init(swr_.get()) < 0) return false;
    feeder_ = std::thread([this] { Feed(); });
    return true;
  }

  // From `offset` microseconds after the start on.
  void PlayFrom(std::int64_t offset) {
    std::unique_lock lock(mutex_);
    SDL_PauseAudioDevice(device_, 1);
    SDL_ClearQueuedAudio(device_);
    from_us_ = start_us_ + offset;
    const std::int64_t target = av_rescale_q(from_us_, Microseconds, stream_->time_base) + StreamStart();
    avformat_seek_file(format_.get(), stream_->index, INT64_MIN, target, target, 0);
    avcodec_flush_buffers(codec_.get());
    swr_close(swr_.get());
    swr_init(swr_.get());
    ended_ = false;
    started_ = true;
    // A little sound queued before the device starts, so it starts with the picture.
    FillTo(PrimeSeconds);
    if (!paused_) SDL_PauseAudioDevice(device_, 0);
    lock.unlock();
    wake_.notify_all();
  }

  void Pause(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
    if (device_ != 0) SDL_PauseAudioDevice(device_, paused ? 1 : 0);
  }

  void Finish() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    // What the video had left is queued already; it is let play out (a
    // second at most), and the two buffers the device holds after it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING &&
           SDL_GetQueuedAudioSize(device_) > 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (device_ != 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 * 2 * DeviceSamples / rate_));
    Stop();
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (feeder_.joinable()) feeder_.join();
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
    if (sdl_) {
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
      sdl_ = false;
    }
  }

 private:
  std::int64_t StreamStart() const { return stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0; }

  void Feed() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (started_ && !ended_) FillTo(QueueSeconds);
      wake_.wait_for(lock, std::chrono::milliseconds(20));
    }
  }

  // Decodes until the device's queue holds `seconds` of sound or the sound ends.
  void FillTo(double seconds) {
    const auto bytesPerSecond = static_cast<Uint32>(rate_ * channels_ * 2);
    while (!ended_ && SDL_GetQueuedAudioSize(device_) < static_cast<Uint32>(seconds * bytesPerSecond)) {
      if (!DecodeOne()) ended_ = true;
    }
  }

  bool DecodeOne() {
    for (;;) {
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == 0) break;
      if (received == AVERROR_EOF) return false;
      if (received != AVERROR(EAGAIN)) return false;
      if (av_read_frame(format_.get(), packet_.get()) < 0) {
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (packet_->stream_index == stream_->index) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
    const int capacity = swr_get_out_samples(swr_.get(), frame_->nb_samples);
    buffer_.resize(static_cast<std::size_t>(std::max(capacity, 0)) * static_cast<std::size_t>(channels_));
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(buffer_.data());
    const int got = swr_convert(swr_.get(), &out, capacity,
                                const_cast<const std::uint8_t**>(frame_->extended_data), frame_->nb_samples);
    std::int64_t skip = 0;
    if (frame_->best_effort_timestamp != AV_NOPTS_VALUE) {
      // Sound from before the place played from (the seek lands earlier) is left out.
      const std::int64_t at =
          av_rescale_q(frame_->best_effort_timestamp - StreamStart(), stream_->time_base, Microseconds);
      if (at < from_us_) skip = (from_us_ - at) * rate_ / 1000000;
    }
    av_frame_unref(frame_.get());
    if (got > skip)
      SDL_QueueAudio(device_, buffer_.data() + skip * channels_,
                     static_cast<Uint32>((got - skip) * channels_ * 2));
    return true;
  }

  std::unique_ptr<AVFormatContext, FormatDeleter> format_;
  std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
  std::unique_ptr<SwrContext, SwrDeleter> swr_;
  std::unique_ptr<AVFrame, FrameDeleter> frame_{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketDeleter> packet_{av_packet_alloc()};
  AVStream* stream_ = nullptr;
  bool sdl_ = false;
  bool no_device_ = false;
  SDL_AudioDeviceID device_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t start_us_ = 0;
  std::int64_t from_us_ = 0;
  std::vector<std::int16_t> buffer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread feeder_;
  bool started_ = false;
  bool ended_ = false;
  bool paused_ = false;
  bool stopping_ = false;
};

void Say(char* error, std::size_t size, const char* text) {
  if (size > 0) std::snprintf(error, size, "%s", text);
}

SdlSound* Of(AsctoolSound* sound) { return reinterpret_cast<SdlSound*>(sound); }

int Open(const char* path, std::int64_t startMicroseconds, AsctoolSound** sound, char* error,
         std::size_t errorSize) {
  *sound = nullptr;
  try {
    av_log_set_level(AV_LOG_QUIET);
    auto opened = std::make_unique<SdlSound>();
    if (!opened->Open(path, startMicroseconds)) {
      if (opened->NoDevice()) {
        Say(error, errorSize, "no sound device could be opened, so it plays without sound");
        return 2;
      }
      Say(error, errorSize, "no sound");
      return 1;
    }
    *sound = reinterpret_cast<AsctoolSound*>(opened.release());
    return 0;
  } catch (const std::exception& e) {
    Say(error, errorSize, e.what());
    return 1;
  }
}

// What the device does not take is let go: the pictures play all the same.
template <typename Step>
void Quietly(Step step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

const AsctoolSoundApi Api{
    Open,
    [](AsctoolSound* sound, std::int64_t offset) { Quietly([&] { Of(sound)->PlayFrom(offset); }); },
    [](AsctoolSound* sound, int paused) { Quietly([&] { Of(sound)->Pause(paused != 0); }); },
    [](AsctoolSound* sound) { Quietly([&] { Of(sound)->Finish(); }); },
    [](AsctoolSound* sound) { Quietly([&] { Of(sound)->Stop(); }); },
    [](AsctoolSound* sound) { Quietly([&] { delete Of(sound); }); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const AsctoolSoundApi* asctool_sound_api() { return &Api; }
