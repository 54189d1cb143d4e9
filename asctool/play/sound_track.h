// SPDX-License-Identifier: GPL-2.0-or-later
// A video's sound through the machine's sound device (SDL), played from any
// film frame's time on, paused and stopped with the pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "live_player.h"

// Nothing when the video has no sound, or there is no sound device to play
// it on: the pictures play all the same. The sound system's own chatter is
// kept off standard error; when the video has sound and no device opens,
// *noDevice is told why.
std::unique_ptr<SoundOutput> OpenSoundTrack(const std::string& path, std::int64_t startMicroseconds,
                                            std::string* noDevice = nullptr);
