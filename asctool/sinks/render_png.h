// SPDX-License-Identifier: GPL-2.0-or-later
// A screen as a PNG file: a 16-colour palette picture of the VGA colours,
// in the screen's shape (CurrentScreenShape).
#pragma once

#include <cstdint>
#include <vector>

#include "screen.h"

std::vector<std::uint8_t> EncodeScreenPng(const ScreenFrame& frame, int scale);
