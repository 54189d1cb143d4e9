// SPDX-License-Identifier: GPL-2.0-or-later
#include "interrupt_end.h"

#include <csignal>
#include <unistd.h>

namespace {

void (*volatile g_cleanup)() = nullptr;

extern "C" void InterruptEnd(int) {
  if (g_cleanup != nullptr) g_cleanup();
  ::_exit(InterruptExitStatus);
}

}  // namespace

void SetInterruptCleanup(void (*cleanup)()) { g_cleanup = cleanup; }

void InstallInterruptEnd() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction end {};
  end.sa_handler = InterruptEnd;
  sigemptyset(&end.sa_mask);
  ::sigaction(SIGINT, &end, nullptr);
}
