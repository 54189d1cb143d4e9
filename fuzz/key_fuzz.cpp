// SPDX-License-Identifier: GPL-2.0-or-later
// Any bytes as a terminal's input: the key parser gives keys, holds at most
// what may still be a sequence, and takes every byte in the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  KeyParser parser;
  // The first byte says how the input comes: in pieces of its size, so that
  // a sequence may be cut anywhere.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 16;
  std::size_t keys = 0;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    parser.Feed(bytes.substr(at, piece));
    while (parser.Next(true)) ++keys;
  }
  while (parser.Next(false)) ++keys;
  if (parser.Waiting() || keys > size) std::abort();
  return 0;
}
