// SPDX-License-Identifier: GPL-2.0-or-later
// The registry of looks: every program, benchmark and test finds a look
// here by its --look name.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "look.h"

// Null when no look has the name.
const Look* FindLook(std::string_view name);
// Every look, in the order usage messages name them.
std::span<const Look* const> AllLooks();
// The looks' names, comma-separated in that order, as usage messages give them.
std::string LookNames();
const Look& DefaultLook();
// The look after `look` in the registry's order, round (the `l` key of play),
// leaving out the searched look, which is too slow to play.
const Look& NextLook(const Look& look);
