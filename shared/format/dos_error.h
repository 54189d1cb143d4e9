// SPDX-License-Identifier: GPL-2.0-or-later
// The codes of the run-time error stop, in DOS's numbering: what a failed
// open or create reports, and the run-time library's own codes.
#pragma once

#include <cstdint>

namespace DosError {
inline constexpr std::uint16_t FileNotFound = 2;
inline constexpr std::uint16_t PathNotFound = 3;
inline constexpr std::uint16_t TooManyOpenFiles = 4;
inline constexpr std::uint16_t AccessDenied = 5;
inline constexpr std::uint16_t DiskRead = 100;   // a read delivered fewer bytes than asked
inline constexpr std::uint16_t DiskWrite = 101;  // a write accepted fewer bytes than given
inline constexpr std::uint16_t FileNotOpen = 103;
inline constexpr std::uint16_t RangeCheck = 201;    // an index outside its declared range
inline constexpr std::uint16_t HeapOverflow = 203;  // the heap could not supply a block
}  // namespace DosError
