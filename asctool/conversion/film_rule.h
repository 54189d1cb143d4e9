// SPDX-License-Identifier: GPL-2.0-or-later
// A look's rule between frames, run band by band. The fine look's decides
// each cell from that cell alone (what it showed, what is fresh, its
// pixels), so each band of rows is a chain of its own: band 3 of frame 9
// waits only for band 3 of frame 8. The film's frames are converted side
// by side, and with the rule in bands several frames' rules run at once,
// on whichever threads come to it, instead of one frame after another on
// the thread that writes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "picture_frame.h"

class BandedFilmRule {
 public:
  // `film`'s rule (it must have one) in `bands` bands.
  explicit BandedFilmRule(const LookFilm& film, int bands = 5);

  // The `index`th conversion of the film (counted from 0, in the film's
  // order) is done: its rule runs, here and now as far as the bands before
  // it allow, and on later calls for the rest. Any thread may call this.
  void Add(std::uint64_t index, FreshFrame fresh);
  // The frame the rule shows for the `index`th conversion, once every band
  // has it; the waiting thread runs what is ready meanwhile. Called in order.
  ScreenFrame Take(std::uint64_t index);

 private:
  struct Band {
    int top, bottom;  // rows
    std::unique_ptr<FrameRule> rule;
    ScreenFrame last{};  // what the band's own film showed last, all rows
    std::uint64_t next = 0;
    bool busy = false;
  };
  struct Pending {
    FreshFrame fresh;
    ScreenFrame shown{};
    int left = 0;  // bands still to run
    std::exception_ptr failure;
  };
  // Runs every band step that is ready; `lock` is held between steps.
  void RunReady(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable stepped_;
  std::vector<Band> bands_;
  std::map<std::uint64_t, Pending> pending_;
};
