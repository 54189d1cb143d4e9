// SPDX-License-Identifier: GPL-2.0-or-later
// Frames converted side by side must still come out in order, and a
// failure must stop the film at the first bad frame in that order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "film_rule.h"
#include "looks.h"
#include "ordered_pipeline.h"
#include "rows_thread.h"

namespace {

ScreenFrame Numbered(unsigned n) {
  ScreenFrame f{};
  f[0] = static_cast<std::uint8_t>(n);
  f[1] = static_cast<std::uint8_t>(n >> 8);
  return f;
}
unsigned NumberOf(const ScreenFrame& f) { return f[0] | (f[1] << 8); }

// Tasks that finish in a scrambled order.
void Jitter(unsigned n) { std::this_thread::sleep_for(std::chrono::microseconds((n * 7919) % 3000)); }

TEST(OrderedPipeline, HandsResultsOnInTheOrderGiven) {
  for (unsigned workers : {1u, 3u, 8u}) {
    std::vector<unsigned> seen;
    std::atomic<int> running{0};
    std::atomic<int> mostRunning{0};
    OrderedPipeline pipeline(workers, [&](const ScreenFrame& f) { seen.push_back(NumberOf(f)); });
    for (unsigned n = 0; n < 300; ++n) {
      pipeline.Submit([n, &running, &mostRunning] {
        const int now = ++running;
        int most = mostRunning.load();
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
        Jitter(n);
        --running;
        return Numbered(n);
      });
    }
    pipeline.Finish();
    ASSERT_EQ(seen.size(), 300u);
    for (unsigned n = 0; n < 300; ++n) ASSERT_EQ(seen[n], n) << "workers " << workers;
    EXPECT_LE(mostRunning.load(), static_cast<int>(workers));
  }
}

TEST(OrderedPipeline, StopsAtTheFirstFailureInOrder) {
  std::vector<unsigned> seen;
  bool thrown = false;
  try {
    OrderedPipeline pipeline(4, [&](const ScreenFrame& f) { seen.push_back(NumberOf(f)); });
    for (unsigned n = 0; n < 200; ++n) {
      pipeline.Submit([n]() -> ScreenFrame {
        // The later failure comes sooner; it must not be the one reported.
        if (n == 40) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          throw std::runtime_error("frame 40");
        }
        if (n == 41) throw std::runtime_error("frame 41");
        Jitter(n);
        return Numbered(n);
      });
    }
    pipeline.Finish();
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "frame 40");
  }
  EXPECT_TRUE(thrown);
  ASSERT_EQ(seen.size(), 40u);
  for (unsigned n = 0; n < 40; ++n) EXPECT_EQ(seen[n], n);
}

TEST(OrderedPipeline, AFailingSinkEndsTheRun) {
  int calls = 0;
  OrderedPipeline pipeline(2, [&](const ScreenFrame&) {
    if (++calls == 3) throw std::runtime_error("disk full");
  });
  EXPECT_THROW(
      {
        for (unsigned n = 0; n < 1000; ++n) pipeline.Submit([n] { return Numbered(n); });
        pipeline.Finish();
      },
      std::runtime_error);
  EXPECT_EQ(calls, 3);
}

}  // namespace

namespace {

TEST(OrderedPipeline, AnEmptyTaskRepeatsTheResultBefore) {
  std::vector<unsigned> seen;
  std::atomic<int> runs{0};
  OrderedPipeline pipeline(4, [&](const ScreenFrame& f) { seen.push_back(NumberOf(f)); });
  pipeline.LimitInFlight(2);
  for (unsigned n = 0; n < 5; ++n) {
    pipeline.Submit([n, &runs] {
      ++runs;
      Jitter(n);
      return Numbered(n);
    });
    for (unsigned k = 0; k < n; ++k) pipeline.Submit(nullptr);
  }
  pipeline.Finish();
  EXPECT_EQ(runs.load(), 5);
  EXPECT_EQ(seen, (std::vector<unsigned>{0, 1, 1, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4}));
}

// A gradient that drifts, a square that moves across it and a little noise:
// most cells change a little each frame, the kind the rule keeps or not.
std::shared_ptr<ScreenImage> Scene(int k) {
  auto image = std::make_shared<ScreenImage>();
  std::mt19937 random(static_cast<unsigned>(k));
  for (int y = 0; y < ScreenImageHeight; ++y)
    for (int x = 0; x < ScreenImageWidth; ++x) {
      const bool square = std::abs(x - 40 - 25 * k) < 60 && std::abs(y - 200) < 60;
      std::uint8_t* p = image->Pixel(x, y);
      p[0] = square ? 230 : static_cast<std::uint8_t>((x + 3 * k) * 255 / (ScreenImageWidth + 60));
      p[1] = square ? 40 : static_cast<std::uint8_t>(y * 255 / ScreenImageHeight);
      p[2] = static_cast<std::uint8_t>(90 + random() % 24);
    }
  return image;
}

// The rule in bands, fed out of order from several threads, shows exactly
// what the rule over whole frames shows; a frame with no picture passes
// as it is, in both.
TEST(BandedFilmRule, ShowsWhatTheWholeFrameRuleShows) {
  constexpr int Frames = 14;
  std::vector<FreshFrame> fresh;
  for (int k = 0; k < Frames; ++k) {
    std::shared_ptr<ScreenImage> image = Scene(k == 9 ? 40 : k);  // 9: a cut
    fresh.push_back(FreshFrame{ConvertFine(*image), k == 6 ? nullptr : std::move(image), nullptr});
  }
  FilmFrames whole(*FindLook("fine"));
  std::vector<ScreenFrame> want;
  int kept = 0;
  for (const FreshFrame& f : fresh) {
    want.push_back(whole.Next(f));
    kept += want.back() != f.frame;
  }
  ASSERT_GT(kept, 3) << "the scenes must give the rule cells to keep";

  for (int bands : {1, 5, 7}) {
    SCOPED_TRACE(testing::Message() << bands << " bands");
    BandedFilmRule rule(*FindLook("fine")->StartFilm(), bands);
    std::vector<std::thread> adders;
    for (int t = 0; t < 3; ++t)
      adders.emplace_back([&, t] {
        for (int k = Frames - 1 - t; k >= 0; k -= 3) rule.Add(static_cast<std::uint64_t>(k), fresh[k]);
      });
    for (int k = 0; k < Frames; ++k) EXPECT_TRUE(rule.Take(static_cast<std::uint64_t>(k)) == want[k]) << k;
    for (std::thread& t : adders) t.join();
  }
}

// Rows handed to another thread arrive there whole and in order, Begins
// between them included; what the target throws comes out of Finish; and
// a decoder that gives up midway leaves nothing running.
TEST(RowsOnAThread, HandsEveryRowOnInOrderAndReportsTheTargetsFailure) {
  struct Recorder : PictureSink {
    std::vector<int> begins;
    std::vector<std::vector<std::uint8_t>> rows;
    int width = 0;
    int failAt = -1;
    void Begin(int w, int, double) override {
      begins.push_back(w);
      width = w;
    }
    void Row(const std::uint8_t* rgb) override {
      if (static_cast<int>(rows.size()) == failAt) throw std::runtime_error("full");
      rows.emplace_back(rgb, rgb + 3 * width);
    }
  };
  const auto rowOf = [](int width, int y) {
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(width));
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(y * 31 + i);
    return row;
  };
  Recorder recorder;
  {
    RowsOnAThread handed(recorder);
    handed.Begin(5, 40, 1.0);
    for (int y = 0; y < 37; ++y) handed.Row(rowOf(5, y).data());  // batches and a part batch
    handed.Begin(3, 20, 1.0);
    for (int y = 0; y < 20; ++y) handed.Row(rowOf(3, 100 + y).data());
    handed.Begin(100000, 3, 1.0);  // rows wider than a batch: a row a batch
    for (int y = 0; y < 3; ++y) handed.Row(rowOf(100000, 200 + y).data());
    handed.Finish();
  }
  EXPECT_EQ(recorder.begins, (std::vector<int>{5, 3, 100000}));
  ASSERT_EQ(recorder.rows.size(), 60u);
  for (int y = 0; y < 60; ++y)
    EXPECT_TRUE(recorder.rows[std::size_t(y)] == (y < 37   ? rowOf(5, y)
                                                  : y < 57 ? rowOf(3, 100 + y - 37)
                                                           : rowOf(100000, 200 + y - 57)))
        << y;

  Recorder failing;
  failing.failAt = 21;
  {
    RowsOnAThread handed(failing);
    handed.Begin(4, 500, 1.0);
    for (int y = 0; y < 500; ++y) handed.Row(rowOf(4, y).data());
    EXPECT_THROW(handed.Finish(), std::runtime_error);
  }
  EXPECT_EQ(failing.rows.size(), 21u);

  Recorder abandoned;
  {
    RowsOnAThread handed(abandoned);
    handed.Begin(4, 500, 1.0);
    for (int y = 0; y < 100; ++y) handed.Row(rowOf(4, y).data());
  }  // no Finish: the decoder threw
  EXPECT_LE(abandoned.rows.size(), 100u);
}

}  // namespace
