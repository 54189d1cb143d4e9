// SPDX-License-Identifier: GPL-2.0-or-later
// The memory of a film's cells (FineMemory): per cell, its pixels when it
// was last studied and what the study found, each row under a lock of its
// own.
#pragma once

#include <algorithm>
#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "fine_look.h"
#include "fine_study.h"

// Per cell, its pixels when it was last studied and what the study found.
struct FineMemory::Cells {
  using Study = fine::Study;
  using StudyHead = fine::StudyHead;
  using KeptGlyph = fine::KeptGlyph;
  static constexpr int Kept = fine::Kept;
  struct Entry {
    bool known = false;
    StudyHead head;
    ScreenImage::CellBytes pixels;
  };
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
  std::vector<Entry> entries = std::vector<Entry>(ScreenRows * ScreenColumns);
  std::vector<KeptGlyph> glyphs;

  explicit Cells(const FineTuning& tuning)
      : space(tuning.space),
        lightness(tuning.lightness),
        keep(std::clamp(tuning.candidates, 1, Kept)),
        glyphs(std::size_t{ScreenRows * ScreenColumns} * std::size_t(keep)) {}
  bool Suits(const FineTuning& tuning) const {
    return space == tuning.space && lightness == tuning.lightness &&
           keep == std::clamp(tuning.candidates, 1, Kept);
  }
  static std::size_t At(int row, int column) {
    return std::size_t(row) * ScreenColumns + std::size_t(column);
  }
  // The studies as they were of the row's cells in `area` whose pixels are
  // as they were, into `studies` (by column); the other cells' columns into
  // `fresh`, and how many.
  int Recall(const ScreenImage& image, int row, const CellArea& area, Study* studies,
             std::array<int, ScreenColumns>& fresh) {
    const Hold hold(busy[std::size_t(row)]);
    int count = 0;
    for (int column = 0; column < ScreenColumns; ++column) {
      if (!area.Contains(row, column)) continue;
      const std::size_t at = At(row, column);
      const Entry& entry = entries[at];
      if (!entry.known || !image.CellIs(row, column, entry.pixels)) {
        fresh[std::size_t(count++)] = column;
        continue;
      }
      Study& into = studies[column];
      into.head = entry.head;
      std::copy_n(glyphs.begin() + std::ptrdiff_t(at * std::size_t(keep)), into.head.kept,
                  into.glyphs.begin());
    }
    return count;
  }
  void Keep(const ScreenImage& image, int row, std::span<const int> columns, const Study* studies) {
    const Hold hold(busy[std::size_t(row)]);
    for (const int column : columns) {
      const std::size_t at = At(row, column);
      const Study& study = studies[column];
      Entry& entry = entries[at];
      image.CopyCell(row, column, entry.pixels);
      entry.head = study.head;
      std::copy_n(study.glyphs.begin(), study.head.kept,
                  glyphs.begin() + std::ptrdiff_t(at * std::size_t(keep)));
      entry.known = true;
    }
  }
};
