// SPDX-License-Identifier: GPL-2.0-or-later
#include "frame_supply.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tick_rate.h"
#include "tool_error.h"

namespace {

constexpr double TickMilliseconds = 1000.0 * TimerDivisor / TimerInputHz;

}  // namespace

std::optional<std::uint64_t> FrameFileSupply::TakeLatest(std::uint64_t k, ScreenFrame& out) {
  if (k >= Length() || taken_ == k) return std::nullopt;
  if (const FrameRead read = file_.ScreenOf(k, out); read.error != 0)
    throw ToolError("", std::string("cannot read the frame file: ") + std::strerror(read.error));
  taken_ = k;
  return k;
}

struct ConvertingSupply::Slot {
  enum class State { Queued, Working, Done, Skipped };
  std::function<RgbImage()> picture;
  const Look* look;
  std::uint64_t generation;
  std::uint64_t last;  // the last film frame it shows
  State state = State::Queued;
  FreshFrame fresh;  // its picture too, for the look's rule between frames
};

unsigned ConvertingSupply::DefaultWorkers() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 4u);
}

ConvertingSupply::ConvertingSupply(std::unique_ptr<PictureScript> script, unsigned workers, const Look& look,
                                   Converter convert)
    : script_(std::move(script)), convert_(std::move(convert)), look_(&look) {
  if (workers == 0) workers = DefaultWorkers();
  window_ = 2 * std::size_t{workers} + 4;
  expected_length_ = script_->ExpectedLength();
  workers_.emplace(workers);
  // The producer waits for restarts all its life: a pool of its own.
  producer_.emplace(1);
  producer_->Post([this] { Produce(); });
}

ConvertingSupply::~ConvertingSupply() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ++generation_;
  }
  room_.notify_all();
  restart_.notify_all();
  frame_ready_.notify_all();
  producer_.reset();
  workers_.reset();
}

void ConvertingSupply::Restart(std::uint64_t k) {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
    restart_from_ = k;
    restart_pending_ = true;
    priming_ = true;
    wanted_ = k;
    taken_.reset();
    for (auto& [look, rule] : rules_)
      if (rule) rule->Reset();
    jobs_.clear();
    frames_.clear();
  }
  restart_.notify_all();
  room_.notify_all();
}

void ConvertingSupply::SetLook(const Look& look) {
  std::lock_guard lock(mutex_);
  look_ = &look;
}

FrameRule* ConvertingSupply::RuleOf(const Look& look) {
  auto [at, fresh] = rules_.try_emplace(&look);
  if (fresh) at->second = look.StartFilm()->NewRule();
  return at->second.get();
}

std::optional<std::uint64_t> ConvertingSupply::Length() const {
  std::lock_guard lock(mutex_);
  return length_;
}

std::optional<std::uint64_t> ConvertingSupply::ExpectedLength() const {
  std::lock_guard lock(mutex_);
  return length_ ? length_ : expected_length_;
}

std::optional<std::uint64_t> ConvertingSupply::TakeLatest(std::uint64_t k, ScreenFrame& out) {
  std::optional<std::uint64_t> found;
  {
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    priming_ = false;
    wanted_ = std::max(wanted_, k);
    for (auto it = frames_.begin(); it != frames_.end() && it->first <= k; ++it)
      if (it->second->state == Slot::State::Done && (!taken_ || it->first > *taken_)) found = it->first;
    if (found) {
      const Slot& slot = *frames_[*found];
      FrameRule* const rule = slot.fresh.HasPicture() ? RuleOf(*slot.look) : nullptr;
      out = rule != nullptr ? rule->Next(slot.fresh.Picture(), slot.fresh.frame, 0, ScreenRows)
                            : slot.fresh.frame;
      taken_ = found;
    }
    // What is older than the frame now due can no longer be shown.
    const std::uint64_t keep = found ? *found + 1 : k;
    frames_.erase(frames_.begin(), frames_.lower_bound(keep));
  }
  room_.notify_all();
  return found;
}

bool ConvertingSupply::WaitFor(std::uint64_t k, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    if (failure_ || (length_ && k >= *length_)) return true;
    const auto it = frames_.find(k);
    return it != frames_.end() && it->second->state == Slot::State::Done;
  };
  const bool done = frame_ready_.wait_for(lock, timeout, ready);
  if (failure_) std::rethrow_exception(failure_);
  return done;
}

bool ConvertingSupply::Quiet() const {
  if (failure_ || stopping_) return true;
  if (restart_pending_ || !jobs_.empty() || working_ > 0) return false;
  return length_.has_value() || frames_.size() >= window_ || !producing_;
}

void ConvertingSupply::SetAimAhead(bool aimAhead) {
  std::lock_guard lock(mutex_);
  aim_ahead_ = aimAhead;
}

void ConvertingSupply::WaitUntilFull() {
  std::unique_lock lock(mutex_);
  frame_ready_.wait(lock, [this] { return Quiet(); });
}

void ConvertingSupply::Produce() {
  std::unique_lock lock(mutex_);
  for (;;) {
    restart_.wait(lock, [this] { return stopping_ || restart_pending_; });
    if (stopping_) return;
    restart_pending_ = false;
    const std::uint64_t generation = generation_;
    std::uint64_t k = restart_from_;
    producing_ = true;
    std::shared_ptr<Slot> last;
    try {
      lock.unlock();
      script_->From(k);
      for (;;) {
        std::optional<PictureScript::Item> item = script_->Next();
        lock.lock();
        if (generation != generation_) break;
        if (!item) {
          length_ = k;
          break;
        }
        room_.wait(lock, [&] { return generation != generation_ || frames_.size() < window_; });
        if (generation != generation_) break;
        if (k >= wanted_) {
          if (item->same && last && last->state != Slot::State::Skipped) {
            last->last = k;
            frames_[k] = last;
          } else {
            last = std::make_shared<Slot>(
                Slot{std::move(item->picture), look_, generation, k, Slot::State::Queued, {}});
            jobs_.push_back(last);
            frames_[k] = last;
            // One job for one task: the task takes the job at the front.
            workers_->Post([this] { Work(); });
          }
        } else {
          last.reset();  // its time has passed: not made at all
        }
        ++k;
        frame_ready_.notify_all();
        lock.unlock();
      }
    } catch (...) {
      if (!lock.owns_lock()) lock.lock();
      if (generation == generation_) failure_ = std::current_exception();
    }
    if (!lock.owns_lock()) lock.lock();
    producing_ = false;
    frame_ready_.notify_all();
  }
}

void ConvertingSupply::Work() {
  std::unique_lock lock(mutex_);
  if (stopping_ || jobs_.empty()) return;  // let go by a restart
  std::shared_ptr<Slot> slot = std::move(jobs_.front());
  jobs_.pop_front();
  // While playing, a frame due before a conversion could end is left out,
  // so that the workers spend their time on frames that will be shown.
  const auto lead =
      priming_ || !aim_ahead_ ? 0 : static_cast<std::uint64_t>(std::floor(conversion_ms_ / TickMilliseconds));
  if (slot->generation != generation_ || slot->last < wanted_ + lead) {
    slot->state = Slot::State::Skipped;
    frame_ready_.notify_all();
    return;
  }
  slot->state = Slot::State::Working;
  ++working_;
  lock.unlock();
  std::exception_ptr failure;
  FreshFrame frame;
  const auto began = std::chrono::steady_clock::now();
  try {
    frame = convert_(slot->picture(), *slot->look);
  } catch (...) {
    failure = std::current_exception();
  }
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  lock.lock();
  --working_;
  conversion_ms_ = conversion_ms_ == 0 ? ms : 0.8 * conversion_ms_ + 0.2 * ms;
  if (failure && slot->generation == generation_ && !failure_) failure_ = failure;
  slot->fresh = std::move(frame);
  slot->state = Slot::State::Done;
  slot->picture = nullptr;
  frame_ready_.notify_all();
}
