// The one kind of failure the tool reports: a file and what is wrong with it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Exit statuses: bad input (or an output that cannot be written) and wrong usage.
inline constexpr int ExitBadInput = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;  // as a shell reports SIGINT

class ToolError : public std::runtime_error {
 public:
  // Printed as "asctool: FILE: REASON".
  ToolError(const std::string& file, const std::string& reason)
      : std::runtime_error(file.empty() ? reason : file + ": " + reason) {}
};

// A name or message as it may reach a terminal: control characters (and
// the C1 controls of UTF-8) escaped as \e, \n, \r, \t or \xNN, so that no
// file name can move the cursor, clear the screen or set a window title.
std::string ShownName(std::string_view text);

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT; long loops look at it and give up cleanly, so the
// temporary output goes away.
bool Interrupted();
void InstallInterruptHandler();
