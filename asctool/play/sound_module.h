// SPDX-License-Identifier: GPL-2.0-or-later
// Between the tool and its sound module, in plain C: no C++ object and no
// exception crosses, so the module may be built apart from the tool.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

struct AsctoolSound;  // the module's own

struct AsctoolSoundApi {
  // 0 with *sound set when there is sound to play; otherwise nonzero (2:
  // there is sound but no device could be opened), and `error` (of
  // errorSize bytes, the end always written) says why.
  int (*open)(const char* path, int64_t startMicroseconds, AsctoolSound** sound, char* error,
              size_t errorSize);
  // From this many microseconds after the start given to `open` on.
  void (*play_from)(AsctoolSound* sound, int64_t offsetMicroseconds);
  void (*pause)(AsctoolSound* sound, int paused);
  // Stops once what is on its way has been heard.
  void (*finish)(AsctoolSound* sound);
  void (*stop)(AsctoolSound* sound);
  void (*close)(AsctoolSound* sound);
};

// The module's one entry, found by name.
typedef const AsctoolSoundApi* (*AsctoolSoundEntry)(void);
}

inline constexpr const char* SoundModuleEntry = "asctool_sound_api";
