#include "interrupt_end.h"

#include <csignal>
#include <unistd.h>

namespace {

extern "C" void InterruptEnd(int) { ::_exit(InterruptExitStatus); }

}  // namespace

void InstallInterruptEnd() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction end {};
  end.sa_handler = InterruptEnd;
  sigemptyset(&end.sa_mask);
  ::sigaction(SIGINT, &end, nullptr);
}
