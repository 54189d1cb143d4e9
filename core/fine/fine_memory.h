// SPDX-License-Identifier: GPL-2.0-or-later
// The memory of a film's cells (FineMemory): per cell, its pixels when it
// was last studied and what the study found, each row under a lock of its
// own.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <mutex>
#include <set>
#include <span>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fine_look.h"
#include "fine_study.h"

namespace fine {

// Whether the cell's pixels are within `limit` (the sum of the squared
// differences of its 8x8x3 channel values) of `bytes`.
inline bool CellNear(const ScreenImage& image, int row, int column, const ScreenImage::CellBytes& bytes,
                     int limit) {
#if defined(__SSE2__)
  // Each row's 24 values as 16-bit differences, squared and added in
  // pairs into 32-bit lanes.
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  const auto add = [&](__m128i a, __m128i b) {
    const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high)));
  };
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    const std::uint8_t* q = bytes.data() + 24 * y;
    add(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    add(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 16)));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum) <= limit;
#else
  int total = 0;
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* p = image.Pixel(8 * column, 8 * row + y);
    const std::uint8_t* q = bytes.data() + 24 * y;
    for (int x = 0; x < 24; ++x) {
      const int d = int(p[x]) - int(q[x]);
      total += d * d;
    }
  }
  return total <= limit;
#endif
}

// Per cell, its last search and the pixels it was made on, with room for
// `perCell` kept glyphs a cell: what a film's memory recalls a cell's
// search from, when `same(row, column, pixels)` says its pixels are still
// those (or near enough).
struct Searches {
  struct Entry {
    bool known = false;
    StudyHead head;
    ScreenImage::CellBytes pixels;
  };
  explicit Searches(int cellGlyphs)
      : perCell(cellGlyphs), glyphs(std::size_t{ScreenRows * ScreenColumns} * std::size_t(cellGlyphs)) {}
  static std::size_t At(int row, int column) {
    return std::size_t(row) * ScreenColumns + std::size_t(column);
  }
  // The searches of the row's cells in `area` that `same` keeps, into
  // `studies` (by column); the other cells' columns into `fresh`, and how many.
  template <typename Same>
  int Recall(int row, const CellArea& area, Same same, Study* studies,
             std::array<int, ScreenColumns>& fresh) const {
    int count = 0;
    for (int column = 0; column < ScreenColumns; ++column) {
      if (!area.Contains(row, column)) continue;
      const std::size_t at = At(row, column);
      const Entry& entry = entries[at];
      if (!entry.known || !same(row, column, entry.pixels)) {
        fresh[std::size_t(count++)] = column;
        continue;
      }
      Study& into = studies[column];
      into.head = entry.head;
      std::copy_n(glyphs.begin() + std::ptrdiff_t(at * std::size_t(perCell)), into.head.kept,
                  into.glyphs.begin());
    }
    return count;
  }
  void Keep(const ScreenImage& image, int row, std::span<const int> columns, const Study* studies) {
    for (const int column : columns) {
      const std::size_t at = At(row, column);
      const Study& study = studies[column];
      Entry& entry = entries[at];
      image.CopyCell(row, column, entry.pixels);
      entry.head = study.head;
      std::copy_n(study.glyphs.begin(), std::min(study.head.kept, perCell),
                  glyphs.begin() + std::ptrdiff_t(at * std::size_t(perCell)));
      entry.known = true;
    }
  }

  int perCell;
  std::vector<Entry> entries = std::vector<Entry>(ScreenRows * ScreenColumns);
  std::vector<KeptGlyph> glyphs;
};

}  // namespace fine

// Per cell, its pixels when it was last studied and what the study found.
struct FineMemory::Cells {
  using Study = fine::Study;
  static constexpr int Kept = fine::Kept;
  // Holds a row's entries while they are read or written (another frame's
  // conversion may reach them): for a row's look-ups at once, or its
  // keeping, and seldom wanted twice at once. One exchange a row, not one
  // a cell: each fences every store before it.
  class Hold {
   public:
    explicit Hold(std::atomic_flag& busy) : busy_(busy) {
      while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~Hold() { busy_.clear(std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic_flag& busy_;
  };
  FineSpace space;
  float lightness;
  int keep;  // glyphs kept per cell
  std::array<std::atomic_flag, ScreenRows> busy;
  fine::Searches searches;

  explicit Cells(const FineTuning& tuning)
      : space(tuning.space),
        lightness(tuning.lightness),
        keep(std::clamp(tuning.candidates, 1, Kept)),
        searches(keep) {}
  bool Suits(const FineTuning& tuning) const {
    return space == tuning.space && lightness == tuning.lightness &&
           keep == std::clamp(tuning.candidates, 1, Kept);
  }
  // The studies as they were of the row's cells in `area` whose pixels are
  // as they were, into `studies` (by column); the other cells' columns into
  // `fresh`, and how many.
  int Recall(const ScreenImage& image, int row, const CellArea& area, Study* studies,
             std::array<int, ScreenColumns>& fresh) {
    const Hold hold(busy[std::size_t(row)]);
    const auto same = [&image](int r, int c, const ScreenImage::CellBytes& pixels) {
      return image.CellIs(r, c, pixels);
    };
    return searches.Recall(row, area, same, studies, fresh);
  }
  void Keep(const ScreenImage& image, int row, std::span<const int> columns, const Study* studies) {
    const Hold hold(busy[std::size_t(row)]);
    searches.Keep(image, row, columns, studies);
  }
};

// The memory of a film taken in turn: per cell, its last search and the
// pixels it was made on, and what it was last drawn as; per row, the
// conversion whose turn it is to use the row's searches and, apart, its
// drawn cells. Conversion k holds a row's turn from when conversion k - 1
// (the last before it not skipped) passes it on until it passes it on in
// turn, so it reads what that one left and nothing later.
struct FineTrail::Rows {
  using Study = fine::Study;
  using Choice = fine::Choice;
  using Colour = fine::Colour;
  static constexpr int PerCell = fine::Kept > FineTuning{}.candidates ? FineTuning{}.candidates : fine::Kept;
  // The two turns of every row.
  enum Part { Searches, Drawing };
  struct Drawn {
    bool known = false;
    std::uint64_t made = 0;  // of the search the choice was made from
    Colour target{};         // the light it was chosen for
    Choice choice;
    ScreenCell cell{};  // what was drawn last, chosen again or not
  };

  explicit Rows(Near n) : near(n) {}
  static std::size_t At(int row, int column) {
    return std::size_t(row) * ScreenColumns + std::size_t(column);
  }

  // Waits for conversion `index`'s turn at the row's `part`.
  void Wait(Part part, int row, std::uint64_t index) {
    std::unique_lock lock(mutex_);
    turns_[part][std::size_t(row)].changed.wait(lock, [&] { return Turn(part, row) >= index; });
  }
  // Conversion `index` is done with the row's `part`.
  void Pass(Part part, int row, std::uint64_t index) {
    {
      const std::lock_guard lock(mutex_);
      Advance(part, row, index + 1);
    }
    turns_[part][std::size_t(row)].changed.notify_all();
  }
  // Conversion `index` passes every turn it has not passed, now or (where
  // the one before still holds it) as soon as it comes.
  void Skip(std::uint64_t index) {
    bool moved = false;
    {
      const std::lock_guard lock(mutex_);
      bool waiting = false;
      for (const Part part : {Searches, Drawing})
        for (int row = 0; row < ScreenRows; ++row) {
          if (Turn(part, row) == index) {
            Advance(part, row, index + 1);
            moved = true;
          }
          waiting = waiting || Turn(part, row) < index;
        }
      if (waiting) skipped_.insert(index);
      moved = moved || waiting;
    }
    if (!moved) return;
    for (auto& part : turns_)
      for (Row& row : part) row.changed.notify_all();
  }

  // The searches as they were of the row's cells in `area` whose pixels
  // are near those they were made on, into `studies` (by column); the
  // other cells' columns into `fresh`, and how many.
  int Recall(const ScreenImage& image, int row, const CellArea& area, Study* studies,
             std::array<int, ScreenColumns>& fresh) const {
    const int limit = int(near.pixels * 8 * 8 * 3);
    const auto close = [&image, limit](int r, int c, const ScreenImage::CellBytes& pixels) {
      return fine::CellNear(image, r, c, pixels, limit);
    };
    return searches.Recall(row, area, close, studies, fresh);
  }
  void Keep(const ScreenImage& image, int row, std::span<const int> columns, const Study* studies) {
    searches.Keep(image, row, columns, studies);
  }

  const Near near;
  fine::Searches searches{PerCell};
  std::vector<Drawn> drawn = std::vector<Drawn>(ScreenRows * ScreenColumns);

 private:
  struct Row {
    std::uint64_t turn = 0;  // the conversion whose turn it is
    std::condition_variable changed;
  };
  std::uint64_t Turn(Part part, int row) const { return turns_[part][std::size_t(row)].turn; }

 public:
  std::size_t SkipsHeld() {
    const std::lock_guard lock(mutex_);
    return skipped_.size();
  }

 private:
  // The turn goes to `next`, or past it while those are skipped. A skip
  // every turn has gone past is forgotten: turns only move on, so it is
  // never asked of again (a long film that drops frames would otherwise
  // keep every one).
  void Advance(Part part, int row, std::uint64_t next) {
    while (skipped_.count(next) != 0) ++next;
    turns_[part][std::size_t(row)].turn = next;
    if (skipped_.empty()) return;
    std::uint64_t least = next;
    for (const auto& rows : turns_)
      for (const Row& r : rows) least = std::min(least, r.turn);
    skipped_.erase(skipped_.begin(), skipped_.lower_bound(least));
  }
  std::mutex mutex_;
  std::array<std::array<Row, ScreenRows>, 2> turns_;
  std::set<std::uint64_t> skipped_;
};
