// SPDX-License-Identifier: GPL-2.0-or-later
// The glyph table listing as the converter prints it.
#pragma once

// Measures the built-in font and writes the listing: into the text screen,
// the way a PC console writes, when standard output is the terminal that
// shows it, else to standard output. A failed write is the run-time error stop.
void ScanCharset();
