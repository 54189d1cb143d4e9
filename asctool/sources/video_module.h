// SPDX-License-Identifier: GPL-2.0-or-later
// The video module's own view of its input (the tool hands it over as an
// AsctoolVideoInput, module_abi.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "decode.h"

// Bytes to decode: an open descriptor (read in order, seeked only if it is
// a regular file), or bytes in memory.
struct VideoInput {
  int fd = -1;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::string head;  // bytes already taken from the descriptor, read first
  std::string name;  // for messages
};
