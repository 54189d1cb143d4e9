// SPDX-License-Identifier: GPL-2.0-or-later
#include "player.h"

#include <cstdint>

#include "fileops.h"
#include "screen.h"
#include "textscreen.h"

namespace {
std::uint32_t LastTick;
}  // namespace

std::string_view PlayerFileName(int argc, const char* const* argv) {
  if (argc < 2 || argv[1] == nullptr || argv[1][0] == '\0') return DefaultFilmName;
  return argv[1];
}

int RunPlayer(std::string_view name) {
  DosFile film;
  BindFile(film, name);
  FileOpenMode = OpenReadOnly;  // the player never writes, so read-only films play

  InitTextScreen();
  HideCursor();
  for (;;) {
    OpenFile(film);
    CheckIo();  // a film that cannot be opened is reported, not shown as a blank screen
    LastTick = TickCount();
    bool framesRead = false;
    while (!EndOfFile(film)) {
      // A short read leaves the cells beyond it showing the previous frame.
      ReadBlockCounted(film, TextMemory.data(), FrameBytes);
      framesRead = true;
      WaitForNextTick(LastTick);
      if (IsStill(FileSize(film))) {
        WaitForKey();
        return 0;
      }
      if (KeyWaiting()) break;
    }
    CloseFile(film);
    if (KeyWaiting()) return 0;
    // An empty file is opened again at most once a tick instead of spinning.
    if (!framesRead) WaitTicksOrKey(LastTick, 1);
  }
}
