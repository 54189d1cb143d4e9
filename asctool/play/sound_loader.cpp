// The sound track lives in a module of its own, loaded on first use.
#include "sound_track.h"

#include <dlfcn.h>

#include "module_loader.h"
#include "tool_error.h"
#include "video_module.h"

std::unique_ptr<SoundOutput> OpenSoundTrack(const std::string& path, std::int64_t startMicroseconds) {
  using Open = SoundOutput* (*)(const std::string&, std::int64_t);
  try {
    const auto open = reinterpret_cast<Open>(
        dlsym(LoadedModule(ASCTOOL_SOUND_MODULE_NAME, "sound track"), SoundModuleEntry));
    return std::unique_ptr<SoundOutput>(open == nullptr ? nullptr : open(path, startMicroseconds));
  } catch (const ToolError&) {
    return nullptr;  // no module, no sound: the pictures play all the same
  }
}
