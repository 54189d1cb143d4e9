// SPDX-License-Identifier: GPL-2.0-or-later
// The classic look: the converter's own walk over the 320x200 picture's
// 4x4 cells, each a character of codes 32..127 in one foreground colour.
// Its film frames are each converted afresh, with no rule between them.
#pragma once

#include "look.h"

const Look& ClassicLook();
