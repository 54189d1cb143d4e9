// Placeholder until the terminal display lands.
#include "host.h"
std::unique_ptr<Host> MakeTerminalHost(int, int, bool) { return MakeHeadlessHost(); }
