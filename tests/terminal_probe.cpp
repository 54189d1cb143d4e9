// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in program for the terminal display's end-to-end tests: shows the
// frame in a file and waits for a key, then ends the way argv[1] says.
//   show   release the screen, then report how many typed bytes still wait
//   leave  return from main without releasing (the host's own clean-up)
//   error  stop with run-time error 201
//   ticks  count ticks in the top-left cell until a key, then as show
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "runerror.h"
#include "textscreen.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  if (bytes.size() != FrameBytes) return 2;

  InitTextScreen();
  HideCursor();
  std::memcpy(TextMemory.data(), bytes.data(), FrameBytes);
  if (mode == "ticks") {
    std::uint32_t tick = TickCount();
    while (!KeyWaiting()) {
      WaitForNextTick(tick);
      TextMemory[0] = static_cast<std::uint8_t>('0' + tick % 10);
    }
  } else {
    WaitForKey();
  }
  if (mode == "leave") return 0;
  if (mode == "error") RunError(201);
  ReleaseScreen();
  int waiting = -1;
  ::ioctl(STDIN_FILENO, FIONREAD, &waiting);
  std::printf("pending %d\n", waiting);
  return 0;
}
