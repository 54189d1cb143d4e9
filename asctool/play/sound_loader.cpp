// The sound track lives in the FFmpeg module with the rest of FFmpeg.
#include "sound_track.h"

#include "tool_error.h"
#include "video_module.h"

std::unique_ptr<SoundOutput> OpenSoundTrack(const std::string& path, std::int64_t startMicroseconds) {
  using Open = SoundOutput* (*)(const std::string&, std::int64_t);
  try {
    const auto open = reinterpret_cast<Open>(VideoModuleSymbol(SoundModuleEntry));
    return std::unique_ptr<SoundOutput>(open == nullptr ? nullptr : open(path, startMicroseconds));
  } catch (const ToolError&) {
    return nullptr;  // no module, no sound: the pictures play all the same
  }
}
