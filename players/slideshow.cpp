// SPDX-License-Identifier: GPL-2.0-or-later
#include "slideshow.h"

#include "dirsearch.h"
#include "fileops.h"
#include "screen.h"
#include "textscreen.h"

namespace {

std::uint32_t LastTick;

enum class PassEnd { Still, Film };

// One pass over a file from its first frame. A still has been held when it returns.
PassEnd PlayPass(DosFile& file, bool& framesRead) {
  OpenFile(file);
  CheckIo();
  LastTick = TickCount();
  for (;;) {
    const bool atEnd = EndOfFile(file);
    CheckIo();
    if (atEnd) break;
    ReadBlock(file, TextMemory.data(), FrameBytes);
    framesRead = true;
    CheckIo();  // a partial frame reaches the screen before the stop
    WaitForNextTick(LastTick);
    const std::uint32_t size = FileSize(file);
    CheckIo();
    if (IsStill(size)) {
      LastTick = TickCount();
      WaitTicksOrKey(LastTick, StillHoldTicks);
      CloseFile(file);
      CheckIo();
      return PassEnd::Still;
    }
    if (KeyWaiting()) break;
  }
  CloseFile(file);
  CheckIo();
  return PassEnd::Film;
}

}  // namespace

int RunSlideshow() {
  FileOpenMode = OpenReadOnly;  // the show never writes, so read-only files are shown
  InitTextScreen();
  HideCursor();

  DirectorySearch search;
  if (!FindFirst(search)) return 0;
  for (;;) {
    DosFile file;
    BindFile(file, search.name);
    for (;;) {
      bool framesRead = false;
      if (PlayPass(file, framesRead) == PassEnd::Still || KeyWaiting()) break;
      // An empty file is opened again at most once a tick instead of spinning.
      if (!framesRead) WaitTicksOrKey(LastTick, 1);
    }
    if (KeyWaiting()) return 0;
    if (!FindNext(search) && !FindFirst(search)) return 0;
  }
}
