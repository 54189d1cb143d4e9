// SPDX-License-Identifier: GPL-2.0-or-later
// The converter's main sequence, from the check of its output to the line
// awaited at the end.
#pragma once

inline constexpr char PictureName[] = "m16m";
inline constexpr char FrameName[] = "bmp1.asc";

// The exit status: 0 at the end. A picture it does not take ends the program
// with one line on standard error and status 1; a failed file operation with
// the run-time error stop.
int RunConverter();

// Reads one line from standard input and discards it; the end of the input
// (or no input at all) ends the wait too.
void AwaitLine();
