// SPDX-License-Identifier: GPL-2.0-or-later
// The run-time error stop: a report on standard output and the code as the
// exit status.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "interrupt_end.h"

// "Runtime error 002 at 1A2B:0042." followed by CR LF.
std::string FormatRunError(std::uint16_t code, std::uint16_t segment, std::uint16_t offset);

// The location of a call site as segment:offset: a hash of the source file's
// name and the line, so that a report points at the failing operation.
std::uint16_t LocationSegment(const std::source_location& where);
std::uint16_t LocationOffset(const std::source_location& where);

// Ends the program: the screen is handed back first, the report is written to
// standard output, and the exit status is the code.
[[noreturn]] void RunError(std::uint16_t code, std::source_location where = std::source_location::current());

// Tests replace the end of the program (for instance by throwing). The hook
// must not return.
using RunErrorHook = void (*)(std::uint16_t code, const std::string& report);
void SetRunErrorHook(RunErrorHook hook);
