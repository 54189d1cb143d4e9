// The tool's modules, opened with dlopen on first use.
#pragma once

#include <string>

// Beside the program, where the build put them (for the tests and
// benchmarks, which live elsewhere), then where they are installed;
// nullptr and the first failure when none of those opens.
void* OpenModule(const std::string& file, std::string& failure);
