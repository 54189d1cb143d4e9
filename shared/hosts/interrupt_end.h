// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard-interrupt end of every program: exit status 255, no message.
#pragma once

inline constexpr int InterruptExitStatus = 255;

// Makes a keyboard interrupt that end, unless the signal is ignored (as in
// a background job) or already taken.
void InstallInterruptEnd();

// Run by that end before the program goes; it must be async-signal-safe.
void SetInterruptCleanup(void (*cleanup)());
