// SPDX-License-Identifier: GPL-2.0-or-later
#include "looks.h"

#include <array>

#include "blocks_look.h"
#include "best_look.h"
#include "classic_look.h"
#include "fine_look.h"

namespace {

// A new look is one line here, in the order usage messages name them.
const auto& Registry() {
  static const std::array looks{
      &ClassicLook(),
      &FineLook(),
      &BlocksLook(),
      &BestLook(),
  };
  return looks;
}

}  // namespace

const Look* FindLook(std::string_view name) {
  for (const Look* look : Registry())
    if (look->Name() == name) return look;
  return nullptr;
}

std::span<const Look* const> AllLooks() { return Registry(); }

std::string LookNames() {
  std::string names;
  for (const Look* look : Registry()) {
    if (!names.empty()) names += ',';
    names += look->Name();
  }
  return names;
}

const Look& DefaultLook() { return FineLook(); }

const Look& NextLook(const Look& look) {
  const auto& looks = Registry();
  for (std::size_t i = 0; i < looks.size(); ++i)
    if (looks[i] == &look)
      for (std::size_t k = 1; k <= looks.size(); ++k) {
        const Look* next = looks[(i + k) % looks.size()];
        if (next->PlaysLive()) return *next;
      }
  return DefaultLook();
}
