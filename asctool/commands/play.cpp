// SPDX-License-Identifier: GPL-2.0-or-later
#include "play.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdio>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "film.h"

#include "atomic_file.h"
#include "film_timing.h"
#include "frame_supply.h"
#include "host.h"
#include "live_player.h"
#include "looks.h"
#include "play_input.h"
#include "recorder.h"
#include "sound_track.h"
#include "tool_error.h"

namespace {

// What the conversions of each look share, made when the look is first
// played (the `l` key switches between them).
class PlayFilms {
 public:
  LookFilm& Of(const Look& look) {
    const std::lock_guard lock(mutex_);
    std::unique_ptr<LookFilm>& film = films_[&look];
    if (!film) film = look.StartFilm();
    return *film;
  }

 private:
  std::mutex mutex_;
  std::map<const Look*, std::unique_ptr<LookFilm>> films_;
};

}  // namespace

namespace {

// One input of the list, before it is opened.
struct Entry {
  std::string path;  // what is given (a folder's pictures: each its own)
  std::string name;  // what messages and the status line call it
};

bool IsFifo(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Opens one input: what it is, its frames, its sound.
class Opener {
 public:
  Opener(const PlayCommandOptions& options, const Look& look, std::size_t count)
      : options_(options), look_(look), count_(count) {}

  PlayItem Open(const Entry& entry, std::size_t index, ShownRecorder* recorder) {
    // Standard input and FIFOs are kept in a file first; a later turn reads that again.
    std::string path = entry.path;
    if (entry.path == "-" || IsFifo(entry.path)) {
      std::unique_ptr<SpooledInput>& kept = kept_[entry.path];
      if (!kept) {
        if (entry.path == "-") {
          kept = std::make_unique<SpooledInput>(STDIN_FILENO, entry.name);
        } else {
          const int fd = ::open(entry.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd < 0) throw ToolError(entry.name, std::string("cannot read: ") + std::strerror(errno));
          fifos_.push_back(fd);
          kept = std::make_unique<SpooledInput>(fd, entry.name);
        }
      }
      path = kept->path();
    }
    PlayInput what = IdentifyInput(path, entry.name);
    const bool timed = options_.start_us > 0 || options_.duration_us.has_value();
    // A list takes --start and --duration for its videos; one input is told when they do not fit it.
    if (count_ == 1 && timed && what.kind != PlayInput::Kind::Video && what.kind != PlayInput::Kind::Picture)
      throw ToolError(entry.name, "--start and --duration are for a video or a picture");
    if (count_ == 1 && options_.start_us > 0 && what.kind == PlayInput::Kind::Picture)
      throw ToolError(entry.name, "--start is for a video, not a picture");

    // The frames of the one input share what their conversions keep.
    const auto films = std::make_shared<PlayFilms>();
    const ConvertingSupply::Converter convert = [mode = options_.mode, films](const RgbImage& image,
                                                                              const Look& l) {
      return FreshFrameOfImage(image, mode, l, &films->Of(l));
    };
    PlayItem item;
    LivePlayOptions& play = item.options;
    // One input loops by itself; a list goes round as a whole.
    play.loop = options_.loop && count_ == 1;
    play.look = &look_;
    play.where = WhereText(index, count_, entry.name);
    const std::optional<std::uint32_t> hold =
        options_.hold_us > 0 && !(count_ == 1 && options_.loop)
            ? std::optional(static_cast<std::uint32_t>(FramesForMicroseconds(options_.hold_us)))
            : std::nullopt;
    switch (what.kind) {
      case PlayInput::Kind::Video: {
        play.startMicroseconds = options_.start_us;
        const std::optional<std::uint64_t> limit =
            options_.duration_us ? std::optional(FramesForMicroseconds(*options_.duration_us)) : std::nullopt;
        item.supply = std::make_unique<ConvertingSupply>(VideoScript(path, options_.start_us, limit),
                                                         options_.threads, look_, convert);
        if (!options_.mute) {
          std::string noDevice;
          item.sound = OpenSoundTrack(path, options_.start_us, &noDevice);
          // Said once, and only when there was sound to hear.
          if (!noDevice.empty() && soundTold_.empty()) soundTold_ = entry.name + ": " + noDevice;
        }
        break;
      }
      case PlayInput::Kind::Pictures:
        item.supply = std::make_unique<ConvertingSupply>(PicturesScript(what.pictures), options_.threads,
                                                         look_, convert);
        break;
      case PlayInput::Kind::Picture:
        play.still = true;
        play.stillTicks = hold;
        if (options_.duration_us)
          play.stillTicks = static_cast<std::uint32_t>(FramesForMicroseconds(*options_.duration_us));
        item.supply = std::make_unique<ConvertingSupply>(StillScript(*what.picture), 1, look_, convert);
        break;
      case PlayInput::Kind::FrameFile:
        play.still = what.frames->Shape()->Still();
        if (play.still) play.stillTicks = hold;
        item.supply = std::make_unique<FrameFileSupply>(std::move(*what.frames));
        break;
    }
    if (recorder != nullptr) recorder->SetStill(count_ == 1 && play.still);
    return item;
  }

  // What to say of the sound, once the display is handed back; empty: nothing.
  const std::string& SoundMessage() const { return soundTold_; }

  ~Opener() {
    kept_.clear();
    for (const int fd : fifos_) ::close(fd);
  }
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

 private:
  const PlayCommandOptions& options_;
  const Look& look_;
  std::size_t count_;
  std::map<std::string, std::unique_ptr<SpooledInput>> kept_;
  std::vector<int> fifos_;
  std::string soundTold_;
};

void Say(const std::string& message) { std::fprintf(stderr, "asctool: %s\n", ShownName(message).c_str()); }

}  // namespace

int PlayCommand(const std::vector<std::string>& inputs, const PlayCommandOptions& options) {
  const Look& look = options.look != nullptr ? *options.look : DefaultLook();

  // Folders are their pictures, in natural order; what cannot be read is told before anything plays.
  std::vector<Entry> entries;
  for (const std::string& input : inputs) {
    if (input == "-") {
      if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.path == "-"; }))
        throw ToolError("standard input", "given twice");
      entries.push_back({"-", "standard input"});
    } else if (IsFolder(input)) {
      for (std::string& picture : PicturesInFolder(input)) entries.push_back({picture, picture});
    } else {
      // A FIFO is not opened here: its writer would take that for the reader, then find none.
      if (!IsFifo(input)) {
        const int fd = ::open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) throw ToolError(input, std::string("cannot read: ") + std::strerror(errno));
        ::close(fd);
      }
      entries.push_back({input, input});
    }
  }
  // The recording is an output as any other: never one of the inputs.
  if (!options.record.empty()) {
    std::vector<std::string> paths;
    for (const Entry& entry : entries) paths.push_back(entry.path);
    RefuseOverwritingInput(options.record, paths);
  }

  Opener opener(options, look, entries.size());
  std::unique_ptr<AtomicFile> record;
  std::unique_ptr<ShownRecorder> recorder;
  if (!options.record.empty()) {
    record = std::make_unique<AtomicFile>(options.record);
    recorder = std::make_unique<ShownRecorder>(*record, false);
  }
  // The first input is opened before the display is touched, so that what is wrong with it is told plainly.
  std::optional<PlayItem> first = opener.Open(entries[0], 0, recorder.get());
  const auto open = [&](std::size_t index) {
    if (first) {
      PlayItem item = std::move(*first);
      first.reset();
      return item;
    }
    return opener.Open(entries[index], index, recorder.get());
  };
  const PlayListResult result =
      PlayList(CurrentHost(), entries.size(), open, options.loop, look, recorder.get());
  for (const std::string& message : result.passedOver) Say(message);
  if (!opener.SoundMessage().empty()) Say(opener.SoundMessage());
  if (result.end == PlayResult::End::Interrupted) return ExitInterrupted;
  if (record) record->Commit();
  if (result.dropped > 0)
    std::fprintf(stderr, "asctool: %llu of %llu frames dropped\n",
                 static_cast<unsigned long long>(result.dropped),
                 static_cast<unsigned long long>(result.due));
  return result.passedOver.empty() ? 0 : ExitBadInput;
}
