// SPDX-License-Identifier: GPL-2.0-or-later
// The sound track lives in a module of its own, loaded on first use and
// reached through its C interface.
#include <dlfcn.h>

#include "module_loader.h"
#include "sound_module.h"
#include "sound_track.h"
#include "tool_error.h"

namespace {

class ModuleSound final : public SoundOutput {
 public:
  ModuleSound(const AsctoolSoundApi& api, AsctoolSound* sound) : api_(api), sound_(sound) {}
  ~ModuleSound() override { api_.close(sound_); }
  ModuleSound(const ModuleSound&) = delete;
  ModuleSound& operator=(const ModuleSound&) = delete;
  void PlayFrom(std::uint64_t frame) override { api_.play_from(sound_, FrameMicroseconds(frame)); }
  void Pause(bool paused) override { api_.pause(sound_, paused ? 1 : 0); }
  void Stop() override { api_.stop(sound_); }
  void Finish() override { api_.finish(sound_); }

 private:
  const AsctoolSoundApi& api_;
  AsctoolSound* sound_;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenSoundTrack(const std::string& path, std::int64_t startMicroseconds,
                                            std::string* noDevice) {
  const AsctoolSoundApi* api = nullptr;
  try {
    const auto entry = reinterpret_cast<AsctoolSoundEntry>(
        dlsym(LoadedModule(ASCTOOL_SOUND_MODULE_NAME, "sound track"), SoundModuleEntry));
    api = entry == nullptr ? nullptr : entry();
  } catch (const ToolError&) {
    return nullptr;  // no module, no sound: the pictures play all the same
  }
  if (api == nullptr) return nullptr;
  AsctoolSound* sound = nullptr;
  char error[256];
  if (const int status = api->open(path.c_str(), startMicroseconds, &sound, error, sizeof error);
      status != 0) {
    if (status == 2 && noDevice != nullptr) *noDevice = error;
    return nullptr;
  }
  return std::make_unique<ModuleSound>(*api, sound);
}
