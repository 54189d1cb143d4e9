// SPDX-License-Identifier: GPL-2.0-or-later
// The tool's modules, opened with dlopen on first use.
#pragma once

#include <string>

// The module `file`, opened the first time it is asked for and kept for
// the rest of the run: beside the program, then in ../lib/asctool from it
// (an installed tree), and for the tests and benchmarks where the build put it.
// ToolError "cannot load the WHAT (FILE): ..." when none of those opens.
void* LoadedModule(const std::string& file, const std::string& what);
