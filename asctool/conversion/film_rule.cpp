// SPDX-License-Identifier: GPL-2.0-or-later
#include "film_rule.h"

#include <algorithm>
#include <cstring>

namespace {

void CopyRows(const ScreenFrame& from, ScreenFrame& to, int top, int bottom) {
  const std::size_t at = CellOffset(top, 0);
  std::memcpy(to.data() + at, from.data() + at, CellOffset(bottom, 0) - at);
}

}  // namespace

BandedFilmRule::BandedFilmRule(const LookFilm& film, int bands) {
  bands = std::clamp(bands, 1, ScreenRows);
  bands_.resize(static_cast<std::size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    Band& band = bands_[static_cast<std::size_t>(b)];
    band.top = ScreenRows * b / bands;
    band.bottom = ScreenRows * (b + 1) / bands;
    band.rule = film.NewRule();
  }
}

void BandedFilmRule::Add(std::uint64_t index, FreshFrame fresh) {
  std::unique_lock lock(mutex_);
  Pending& p = pending_[index];
  p.fresh = std::move(fresh);
  p.left = static_cast<int>(bands_.size());
  stepped_.notify_all();
  RunReady(lock);
}

void BandedFilmRule::RunReady(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    Band* band = nullptr;
    std::map<std::uint64_t, Pending>::iterator it;
    for (Band& b : bands_) {
      if (b.busy) continue;
      it = pending_.find(b.next);
      if (it != pending_.end() && it->second.left > 0) {
        band = &b;
        break;
      }
    }
    if (band == nullptr) return;
    band->busy = true;
    Pending& p = it->second;
    lock.unlock();
    // The band's film sees the fresh rows of its band and, elsewhere, what
    // it showed before: cells it keeps as they are, so only the band is decided.
    std::exception_ptr failure;
    try {
      if (!p.fresh.HasPicture()) {
        CopyRows(p.fresh.frame, p.shown, band->top, band->bottom);
      } else {
        ScreenFrame input = band->last;
        CopyRows(p.fresh.frame, input, band->top, band->bottom);
        band->last = band->rule->Next(p.fresh.Picture(), input, band->top, band->bottom);
        CopyRows(band->last, p.shown, band->top, band->bottom);
      }
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !p.failure) p.failure = failure;
    ++band->next;
    band->busy = false;
    --p.left;
    stepped_.notify_all();
  }
}

ScreenFrame BandedFilmRule::Take(std::uint64_t index) {
  std::unique_lock lock(mutex_);
  for (;;) {
    RunReady(lock);
    const auto it = pending_.find(index);
    if (it != pending_.end() && it->second.left == 0) {
      Pending done = std::move(it->second);
      pending_.erase(it);
      if (done.failure) std::rethrow_exception(done.failure);
      return done.shown;
    }
    stepped_.wait(lock);
  }
}
