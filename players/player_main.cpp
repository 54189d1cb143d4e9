// SPDX-License-Identifier: GPL-2.0-or-later
#include "player.h"
#include "textscreen.h"

int main(int argc, char** argv) {
  const int status = RunPlayer(PlayerFileName(argc, argv));
  ReleaseScreen();
  return status;
}
