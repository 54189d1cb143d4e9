// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a built program headless (no terminal): standard input from a file,
// standard output captured, in a given directory.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string output;
};

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, const std::string& stdinPath = "/dev/null",
                         double timeoutSeconds = 30);
