// SPDX-License-Identifier: GPL-2.0-or-later
// The text-screen, keyboard and pacing services the programs share.
#pragma once

#include <cstdint>

#include "screen.h"

// What the display shows; its 8000 bytes are one ScreenFrame once
// InitTextScreen has run. Frames are read and written straight through it.
extern ScreenFrame TextMemory;

// The display shows TextMemory, every cell a space with attribute 07h.
void InitTextScreen();
// No text cursor is seen on the 50 rows.
void HideCursor();
// A key waits; it is not taken, so later calls go on answering true.
bool KeyWaiting();
// The timer tick count, about 18.2 a second.
std::uint32_t TickCount();
// Returns once TickCount differs from lastTick, which then holds the new count.
void WaitForNextTick(std::uint32_t& lastTick);

// Waits without spinning, for the loops that would poll on a PC.
// Until TickCount - since (signed) reaches ticks, or a key.
void WaitTicksOrKey(std::uint32_t since, std::int32_t ticks);
// Until a key, with no time limit.
void WaitForKey();

// Show what TextMemory holds now (the display also does so whenever the
// program waits or polls).
void PresentScreen();
// Whether standard output is the terminal that shows the screen, so text
// for standard output belongs on the screen instead.
bool StandardOutputIsScreen();
// Waits for a line typed at a display that takes typing (a window), or on
// standard input; false, at once, when the display takes none.
bool AwaitLineAtDisplay();
// Hand the display back (modes restored, cursor below the picture).
void ReleaseScreen();
