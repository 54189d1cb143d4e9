// SPDX-License-Identifier: GPL-2.0-or-later
// The task pool's shapes of work: every task runs once, results come in
// the order given whatever order the work ends in, a failure is thrown on
// the waiting thread (the earliest in order) and stops what follows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "task_pool.h"

namespace {

// Later tasks end sooner, so the order of ending is the reverse of the order given.
void BackwardsDelay(unsigned i, unsigned n) {
  std::this_thread::sleep_for(std::chrono::microseconds(200 * (n - i)));
}

TEST(TaskPool, RunsEveryTaskPostedBeforeItEnds) {
  std::atomic<int> ran{0};
  {
    TaskPool pool(3);
    EXPECT_EQ(pool.Threads(), 3u);
    for (int i = 0; i < 100; ++i) pool.Post([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
  EXPECT_GE(UsableCpus(), 1u);
}

TEST(RunParallel, EachIndexOnceAtMostThatManyAtOnceAndTheLowestFailureThrown) {
  for (const unsigned threads : {0u, 1u, 3u}) {
    std::vector<std::atomic<int>> seen(40);
    std::atomic<int> running{0}, most{0};
    RunParallel(
        40,
        [&](unsigned i) {
          const int now = ++running;
          for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
          }
          BackwardsDelay(i % 4, 4);
          ++seen[i];
          --running;
        },
        threads);
    for (const auto& count : seen) EXPECT_EQ(count.load(), 1);
    if (threads != 0) {
      EXPECT_LE(most.load(), static_cast<int>(threads));
    }
  }
  try {
    RunParallel(8, [](unsigned i) {
      if (i == 5 || i == 2) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no failure thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "2");
  }
}

TEST(OrderedStage, ResultsInTheOrderGivenRepeatsAndTheEarliestFailure) {
  constexpr unsigned N = 60;
  for (const unsigned workers : {1u, 4u}) {
    std::vector<int> seen;
    OrderedStage<int> stage(workers, [&](const int& v) { seen.push_back(v); });
    stage.LimitInFlight(5);
    for (unsigned i = 0; i < N; ++i) {
      if (i % 7 == 3) {
        stage.Submit(nullptr);  // the result before again
        continue;
      }
      stage.Submit([i] {
        BackwardsDelay(i % 5, 5);
        return static_cast<int>(i);
      });
    }
    stage.Finish();
    ASSERT_EQ(seen.size(), N);
    for (unsigned i = 0; i < N; ++i) EXPECT_EQ(seen[i], static_cast<int>(i % 7 == 3 ? i - 1 : i)) << i;
  }

  // Task 3 fails after task 6 does: 3 is the one thrown, nothing after it is handed on.
  std::vector<int> seen;
  OrderedStage<int> failing(4, [&](const int& v) { seen.push_back(v); });
  const auto run = [&] {
    for (int i = 0; i < 40; ++i)
      failing.Submit([i]() -> int {
        if (i == 3) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          throw std::runtime_error("3");
        }
        if (i == 6) throw std::runtime_error("6");
        return i;
      });
    failing.Finish();
  };
  try {
    run();
    FAIL() << "no failure thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "3");
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2}));
}

TEST(OrderedStage, AFailingSinkOrAnInterruptionEndsTheRun) {
  OrderedStage<int> stage(2, [](const int& v) {
    if (v == 4) throw std::runtime_error("sink");
  });
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) stage.Submit([i] { return i; });
        stage.Finish();
      },
      std::runtime_error);

  std::atomic<bool> interrupted{false};
  std::atomic<int> handed{0};
  OrderedStage<int> stopped(
      2, [&](const int&) { ++handed; }, [&] { return interrupted.load(); });
  stopped.Submit([] { return 1; });
  interrupted = true;
  EXPECT_THROW(stopped.Submit([] { return 2; }), StageInterrupted);
}

TEST(SerialQueue, OneAtATimeInOrderAndTheRestDroppedAfterAFailure) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue queue(2);
    for (int i = 0; i < 50; ++i)
      queue.Post([&, i] {
        if (++running > 1) overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        order.push_back(i);
        --running;
      });
    queue.Drain();
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);

  std::vector<int> ran;
  SerialQueue failing(2);
  for (int i = 0; i < 20; ++i)
    failing.Post([&, i] {
      ran.push_back(i);
      if (i == 2) throw std::runtime_error("2");
    });
  EXPECT_THROW(failing.Drain(), std::runtime_error);
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
}

}  // namespace
