// SPDX-License-Identifier: GPL-2.0-or-later
#include "film.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "decode.h"
#include "media_signature.h"
#include "film_rule.h"
#include "film_timing.h"
#include "framing.h"
#include "ordered_pipeline.h"
#include "picture_frame.h"
#include "tool_error.h"

namespace {

// Writes the frames in order, and keeps the bar up to date. Frames are
// converted side by side, and so is the fine look's rule between frames:
// the workers run it in bands as frames come in, and here it is only
// taken, in order. The latest frame is held back until the next one comes:
// only at the end is it known whether the film has room for it, and a pipe
// cannot be cut afterwards.
class FilmWriter {
 public:
  // `film` is shared by the workers and outlives them.
  FilmWriter(FilmOutput& out, const FilmOptions& options, std::unique_ptr<FilmProgress> bar, LookFilm& film)
      : out_(out),
        film_(film),
        bar_(std::move(bar)),
        mode_(options.mode),
        ruled_(options.steady && film.NewRule() != nullptr),
        rule_(film) {}
  void operator()(const ScreenFrame& frame) {
    if (!ruled_) {
      shown_ = frame;
    } else {
      std::optional<std::uint64_t> conversion;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = conversions_.find(written_);
        if (it != conversions_.end()) {
          conversion = it->second;
          conversions_.erase(it);
        }
      }
      // A repeat (a frame shown for many ticks) has no picture of its own:
      // it shows what was shown before, the rule's choices included.
      if (conversion)
        shown_ = rule_.Take(*conversion);
      else if (written_ == 0)
        shown_ = frame;
    }
    if (held_) out_.Write(held_->data(), held_->size());
    held_ = shown_;
    ++written_;
    if (bar_) bar_->Update(written_);
  }
  // The held frame goes out when the film of `total` frames has room for it.
  void Finish(std::uint64_t total) {
    if (held_ && out_.Size() < total * FrameBytes) out_.Write(held_->data(), held_->size());
    held_.reset();
  }
  void Clear() {
    if (bar_) bar_->Clear();
  }

  // The task converting frame `index` of the film from what `make` gives,
  // the film's conversion `turn` in its order (LookFilm::ConvertInTurn).
  // Called in the film's order.
  OrderedPipeline::Task TaskFor(std::uint64_t index, std::function<FreshFrame(std::uint64_t turn)> make) {
    const std::uint64_t turn = turns_++;
    // However the task ends, run or dropped, the conversions after it do
    // not wait for it.
    struct Over {
      LookFilm& film;
      std::uint64_t turn;
      ~Over() { film.Skip(turn); }
    };
    const std::shared_ptr<const Over> over(new Over{film_, turn});  // no copy of it is ever made
    if (!ruled_) return [turn, over, make = std::move(make)] { return make(turn).frame; };
    const std::uint64_t conversion = converted_++;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      conversions_[index] = conversion;
    }
    return [this, conversion, turn, over, make = std::move(make)] {
      FreshFrame fresh = make(turn);
      const ScreenFrame frame = fresh.frame;
      rule_.Add(conversion, std::move(fresh));
      return frame;
    };
  }
  FitMode mode() const { return mode_; }

 private:
  FilmOutput& out_;
  LookFilm& film_;
  std::unique_ptr<FilmProgress> bar_;
  FitMode mode_;
  bool ruled_;
  BandedFilmRule rule_;
  ScreenFrame shown_{};
  std::uint64_t written_ = 0;
  std::uint64_t converted_ = 0;
  std::uint64_t turns_ = 0;
  std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> conversions_;  // film frame -> its conversion's number
  std::optional<ScreenFrame> held_;
};

std::unique_ptr<FilmProgress> BarFor(const FilmEnds& ends, std::optional<std::uint64_t> total) {
  return ends.progress ? ends.progress(total) : nullptr;
}

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

// A film past what a frame file holds is refused before it is written.
ToolError TooLong(const std::string& name) {
  return ToolError(name, "longer than a film holds (" + std::to_string(MostFilmFrames) +
                             " frames, 8 h 11 min 27 s); --start and --duration take a part");
}

}  // namespace

std::uint64_t MakeFilmFromVideo(const std::string& path, const FilmEnds& ends, const FilmOptions& options) {
  const unsigned threads = options.threads == 0 ? OrderedPipeline::DefaultWorkers() : options.threads;
  // The decoder takes a third as many threads again: camera video (noise,
  // every block moving) decodes slowly enough that fewer frame threads let
  // the conversions wait for it, and more only add latency. The workers
  // wait while there is nothing to convert, so the two shares overlap.
  // A decoder of one thread decodes on this one, which waits whenever the
  // workers are full.
  const unsigned decoderThreads = std::max(1u, threads / 3);
  const std::unique_ptr<VideoSource> source = OpenVideo(path, decoderThreads);
  VideoSource& video = *source;
  const std::string name = InputName(path);
  const std::int64_t num = video.TimeBaseNum();
  const std::int64_t den = video.TimeBaseDen();
  const std::int64_t start = options.start_us;
  const std::optional<std::int64_t> length = video.DurationMicroseconds();
  if (length && start >= *length)
    throw ToolError(name,
                    "--start " + Seconds(start) + " is past the end of the video (" + Seconds(*length) + ")");
  const std::uint64_t limit = options.duration_us ? FramesForMicroseconds(*options.duration_us) : UINT64_MAX;
  if (length && std::min(limit, FramesForMicroseconds(*length - start)) > MostFilmFrames) throw TooLong(name);
  if (start > 0) video.SeekBefore(start);
  const std::unique_ptr<FilmOutput> output = ends.open();
  FilmOutput& out = *output;

  std::optional<std::uint64_t> estimate;
  if (length)
    estimate = std::min(limit, FramesForMicroseconds(*length - start));
  else if (options.duration_us)
    estimate = limit;

  // A video frame that no tick shows need not be decoded, where the decoder
  // can leave it out without touching the others.
  video.SkipUnwanted([num, den, start, limit](std::int64_t from, std::int64_t to) {
    return ShownWithin(from, to, num, den, start, limit);
  });

  const Look& look = *options.look;
  const std::unique_ptr<LookFilm> film = look.StartFilm();  // outlives the workers
  FilmWriter writer(out, options, BarFor(ends, estimate), *film);
  OrderedPipeline pipeline(threads, [&writer](const ScreenFrame& f) { writer(f); });
  const FitMode mode = options.mode;
  std::uint64_t submitted = 0;
  std::uint64_t conversions = 0;
  std::shared_ptr<const VideoFrame> previous;
  const auto submit = [&](const std::shared_ptr<const VideoFrame>& picture) {
    // A quarter of the budget is the decoder's (it bounds its own threads by it).
    if (!previous)
      pipeline.LimitInFlight(FilmMemoryBudget / 4 * 3 / std::max<std::size_t>(1, picture->Bytes()));
    if (picture == previous) {
      // A frame shown for many ticks: converted once, written again.
      pipeline.Submit(nullptr);
    } else {
      pipeline.Submit(writer.TaskFor(submitted, [picture, mode, &look, &film](std::uint64_t turn) {
        return FreshFrameOfVideoFrame(*picture, mode, look, film.get(), turn);
      }));
      ++conversions;
    }
    previous = picture;
    ++submitted;
  };

  std::optional<VideoSource::Frame> current;
  std::int64_t end = 0;  // the end of the last frame decoded, in time-base units
  bool ended = false;
  while (submitted < limit) {
    if (Interrupted()) throw ToolError("", "interrupted");
    std::optional<VideoSource::Frame> next;
    try {
      next = video.Next();
    } catch (const ToolError& e) {
      if (current || start > 0) throw;
      throw NoVideoFrames("", e.what());  // its first frame does not decode
    }
    if (!next) {
      ended = true;
      break;
    }
    // A frame due after the longest film: the film cannot hold what the
    // video asks for (a tiny file can ask for days).
    if (limit > MostFilmFrames && !ShownAtFrame(next->pts, num, den, start, MostFilmFrames - 1))
      throw TooLong(name);
    // Every film frame due before this video frame shows the one before it
    // (or this one, when the film starts before the video's first frame).
    while (submitted < limit && !ShownAtFrame(next->pts, num, den, start, submitted))
      submit(current ? current->picture : next->picture);
    end = std::max(end, next->pts + next->duration);
    current = std::move(next);
  }
  std::uint64_t total = limit;
  if (ended) {
    if (!current) {
      if (start > 0) throw ToolError(name, "no video after --start " + Seconds(start));
      throw NoVideoFrames(name, "no frames in the video");
    }
    // The last video frame stays up for the rest of its own time.
    total = std::min(limit, FramesForSpan(end, num, den, start));
    if (total > MostFilmFrames) throw TooLong(name);
    while (submitted < total) submit(current->picture);
  }
  if (total == 0) throw ToolError(name, "no video after --start " + Seconds(start));
  current.reset();
  pipeline.Finish();
  writer.Finish(total);
  writer.Clear();
  // A film frame may have been started for a video frame that, by the
  // rounding of the length, falls after the film's end.
  if (out.Size() > total * FrameBytes) out.Truncate(total * FrameBytes);
  out.Commit();
  if (options.stats != nullptr) options.stats->conversions = conversions;
  return std::min<std::uint64_t>(submitted, total);
}

std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const FilmEnds& ends,
                                   const FilmOptions& options) {
  const std::uint64_t hold =
      options.hold_us ? std::max<std::uint64_t>(1, FramesForMicroseconds(*options.hold_us)) : 1;
  if (hold > MostFilmFrames || pictures.size() > MostFilmFrames / hold)
    throw ToolError("", "longer than a film holds (" + std::to_string(MostFilmFrames) +
                            " frames, 8 h 11 min 27 s): fewer pictures or a shorter --hold");
  const std::unique_ptr<FilmOutput> output = ends.open();
  FilmOutput& out = *output;
  const Look& look = *options.look;
  const std::unique_ptr<LookFilm> film = look.StartFilm();  // outlives the workers
  FilmWriter writer(out, options, BarFor(ends, pictures.size() * hold), *film);
  const unsigned threads = options.threads == 0 ? OrderedPipeline::DefaultWorkers() : options.threads;
  OrderedPipeline pipeline(threads, [&writer](const ScreenFrame& f) { writer(f); });
  const FitMode mode = options.mode;
  std::uint64_t submitted = 0;
  for (const std::string& path : pictures) {
    if (Interrupted()) throw ToolError("", "interrupted");
    // Each worker decodes straight into its fitting, so a picture in flight
    // costs a few rows and the screen, whatever its size.
    pipeline.Submit(writer.TaskFor(submitted++, [path, mode, &look, &film](std::uint64_t turn) {
      return FreshFrameOfPictureFile(path, mode, look, 1, film.get(), turn);
    }));
    for (std::uint64_t k = 1; k < hold; ++k, ++submitted) pipeline.Submit(nullptr);
  }
  pipeline.Finish();
  writer.Finish(pictures.size() * hold);
  writer.Clear();
  out.Commit();
  if (options.stats != nullptr) options.stats->conversions = pictures.size();
  return pictures.size() * hold;
}

namespace {

// Whether the file starts like a picture the tool reads.
bool LooksLikePicture(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  std::uint8_t head[12] = {};
  const ssize_t n = read(fd, head, sizeof head);
  close(fd);
  if (n < 2) return false;
  return PictureInFolder({head, static_cast<std::size_t>(n)});
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])) != 0;
    const bool db = std::isdigit(static_cast<unsigned char>(b[j])) != 0;
    if (da && db) {
      // Numbers by value: leading zeros aside, the longer is larger.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])) != 0) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])) != 0) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      const int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal by value (img01, img1): a fixed order still
}

std::vector<std::string> PicturesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw ToolError(folder, "cannot read: " + error.message());
  for (const auto& entry : it) {
    const std::string filename = entry.path().filename().string();
    if (filename.starts_with(".")) continue;
    std::error_code typeError;
    if (entry.is_directory(typeError)) continue;
    names.push_back(filename);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  std::vector<std::string> found;
  for (const std::string& filename : names) {
    const std::string path = (std::filesystem::path(folder) / filename).string();
    if (LooksLikePicture(path))
      found.push_back(path);
    else
      std::fprintf(stderr, "asctool: %s: not a picture, skipped\n", ShownName(path).c_str());
  }
  if (found.empty()) throw ToolError(folder, "no pictures in the folder");
  return found;
}
