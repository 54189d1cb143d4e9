// SPDX-License-Identifier: GPL-2.0-or-later
// sRGB codes and their light, both ways, for the fitting.
//
// A linear value's code is the number of midpoints at or below it, a
// midpoint being the light halfway between two neighbouring codes in the
// encoded scale: that rounds in the encoded scale and gives every code back
// from its own light. Counting is done with one look-up: a float that is
// not negative orders as its bits do, so the bits' top part names a bucket
// of floats, and buckets are kept narrow enough that none holds more than
// one midpoint. The bucket's first code, plus one where the value is at or
// past the bucket's midpoint, is the count: each bucket's entry holds its
// first code above a number that the bits' low part carries into it just
// where they reach the midpoint.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

class SrgbCodes {
 public:
  static const SrgbCodes& Get();

  // The light of each code.
  const std::array<float, 256>& Linear() const { return linear_; }
  // The light halfway (in the encoded scale) between code v and v + 1.
  const std::array<float, 255>& Midpoints() const { return midpoint_; }

  // The code of `linear`; below 0 is 0, past 1 is 255.
  std::uint8_t operator()(float linear) const {
    std::int32_t bits;
    std::memcpy(&bits, &linear, sizeof bits);
    const std::size_t b = static_cast<std::size_t>(std::clamp(bits >> shift_, first_, last_) - first_);
    return static_cast<std::uint8_t>((entry_[b] + (static_cast<std::uint32_t>(bits) & low_)) >> (shift_ + 1));
  }
  // out[i] = the code of in[i], for i in [0, n).
  void Encode(const float* in, std::uint8_t* out, std::size_t n) const;

 private:
  SrgbCodes();
  bool Build(int shift);
  std::array<float, 256> linear_{};
  std::array<float, 255> midpoint_{};
  int shift_ = 0;
  std::uint32_t low_ = 0;              // the bits within a bucket
  std::int32_t first_ = 0, last_ = 0;  // the buckets kept: all below hold code 0, all above 255
  // Each bucket's code c at its start, and the distance d in floats from
  // there to the next midpoint (the bucket's width 2 ^ shift where none is
  // in it): c * 2 ^ (shift + 1) + 2 ^ (shift + 1) - d, so adding the low
  // bits carries one into c from the midpoint on, and never short of it.
  std::vector<std::uint32_t> entry_;
  bool wide_ = false;  // the processor gathers eight entries at once
};
