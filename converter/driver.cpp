// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver.h"

#include <cerrno>
#include <unistd.h>

#include "bitmap.h"
#include "conversion.h"
#include "fileops.h"
#include "listing.h"
#include "output.h"
#include "runerror.h"
#include "textscreen.h"

void AwaitLine() {
  for (;;) {
    char byte = 0;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got == 1) {
      if (byte == '\n' || byte == '\r') return;
      continue;
    }
    if (got == 0) return;
    if (errno == EINTR) continue;
    if (errno == EBADF) return;  // standard input closed
    RunError(DosErrorFromErrno(errno, ""));
  }
}

int RunConverter() {
  InstallInterruptEnd();
  // An output that cannot be written is found before the picture is opened.
  ProbeOutput(FrameName);

  const PlanesHolder picture = NewImagePlanes();
  LoadBitmap(PictureName, *picture);

  InitTextScreen();
  ScanCharset();
  // The picture builds up row by row, as it did in text memory.
  ConvertPicture(*picture, TextMemory, [](int) { PresentScreen(); });
  PresentScreen();
  WriteFrameFile(FrameName, TextMemory);

  if (!AwaitLineAtDisplay()) {
    // At the terminal the line is typed below the picture, in the terminal's own mode.
    if (::isatty(STDIN_FILENO)) ReleaseScreen();
    AwaitLine();
  }
  ReleaseScreen();
  return 0;
}
