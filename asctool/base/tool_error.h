// SPDX-License-Identifier: GPL-2.0-or-later
// The one kind of failure the tool reports: a file and what is wrong with it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// Exit statuses: bad input (or an output that cannot be written) and wrong usage.
inline constexpr int ExitBadInput = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;  // as a shell reports SIGINT

// An input as messages name it: "-" is "standard input", in every command.
inline std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }

class ToolError : public std::runtime_error {
 public:
  // Printed as "asctool: FILE: REASON"; FILE "-" is standard input (the
  // one output that may be "-" is named by its writer).
  ToolError(const std::string& file, const std::string& reason)
      : std::runtime_error(file.empty() ? reason : InputName(file) + ": " + reason) {}
};

// A name or message as it may reach a terminal: every byte that is not
// printable UTF-8 escaped (see ShownText).
std::string ShownName(std::string_view text);

// Set by SIGINT, SIGTERM, SIGHUP and SIGQUIT; long loops look at it and give up cleanly, so the
// temporary output goes away.
bool Interrupted();
void InstallInterruptHandler();
