// SPDX-License-Identifier: GPL-2.0-or-later
#include "fine_memory.h"

FineMemory::FineMemory() = default;
FineMemory::~FineMemory() = default;

FineMemory::Cells* FineMemory::For(const FineTuning& tuning) {
  const std::lock_guard lock(mutex_);
  if (!cells_) cells_ = std::make_unique<Cells>(tuning);
  return cells_->Suits(tuning) ? cells_.get() : nullptr;
}
