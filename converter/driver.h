// The converter's main sequence, from the check of its output to the line
// awaited at the end.
#pragma once

inline constexpr char PictureName[] = "m16m";
inline constexpr char FrameName[] = "bmp1.asc";

// The exit status: 0 at the end, 1 for a picture it does not take (with one
// line on standard error). Failed file operations end the program with the
// run-time error stop.
int RunConverter();

// A keyboard interrupt ends the program with status 255, unless the host
// has already taken the signal.
void InstallInterruptEnd();

// Reads one line from standard input and discards it; the end of the input
// (or no input at all) ends the wait too.
void AwaitLine();
