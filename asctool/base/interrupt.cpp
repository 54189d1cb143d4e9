// SPDX-License-Identifier: GPL-2.0-or-later
#include <csignal>

#include "tool_error.h"

#include <string>
#include <string_view>

#include "shown_text.h"

namespace {
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }
}  // namespace

std::string ShownName(std::string_view text) { return ShownText(text); }

bool Interrupted() { return interrupted != 0; }

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &action, nullptr);
}
