#include "play.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <memory>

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

int PlayCommand(const std::string& input, const PlayCommandOptions& options) {
  const Look& look = options.look != nullptr ? *options.look : DefaultLook();

  std::unique_ptr<SpooledInput> spooled;
  if (input == "-") spooled = std::make_unique<SpooledInput>();
  const std::string path = spooled ? spooled->path() : input;
  const std::string name = spooled ? "standard input" : input;
  PlayInput what = IdentifyInput(path, name);
  const bool timed = options.start_us > 0 || options.duration_us.has_value();
  if (timed && what.kind != PlayInput::Kind::Video && what.kind != PlayInput::Kind::Picture)
    throw ToolError(name, "--start and --duration are for a video or a picture");
  if (options.start_us > 0 && what.kind == PlayInput::Kind::Picture)
    throw ToolError(name, "--start is for a video, not a picture");

  // The frames of the one input share what their conversions keep.
  const auto films = std::make_shared<PlayFilms>();
  const ConvertingSupply::Converter convert = [mode = options.mode, films](const RgbImage& image,
                                                                           const Look& l) {
    return FreshFrameOfImage(image, mode, l, &films->Of(l));
  };
  LivePlayOptions play;
  play.loop = options.loop;
  play.look = &look;
  play.startMicroseconds = options.start_us;
  std::unique_ptr<FrameSupply> supply;
  switch (what.kind) {
    case PlayInput::Kind::Video: {
      const std::optional<std::uint64_t> limit =
          options.duration_us ? std::optional(FramesForMicroseconds(*options.duration_us)) : std::nullopt;
      supply = std::make_unique<ConvertingSupply>(VideoScript(path, options.start_us, limit), options.threads,
                                                  look, convert);
      break;
    }
    case PlayInput::Kind::Pictures:
      supply =
          std::make_unique<ConvertingSupply>(PicturesScript(what.pictures), options.threads, look, convert);
      break;
    case PlayInput::Kind::Picture:
      play.still = true;
      if (options.duration_us)
        play.stillTicks = static_cast<std::uint32_t>(FramesForMicroseconds(*options.duration_us));
      supply = std::make_unique<ConvertingSupply>(StillScript(*what.picture), 1, look, convert);
      break;
    case PlayInput::Kind::FrameFile:
      play.still = what.frames->Shape()->Still();
      supply = std::make_unique<FrameFileSupply>(std::move(*what.frames));
      break;
  }

  std::unique_ptr<AtomicFile> record;
  std::unique_ptr<ShownRecorder> recorder;
  if (!options.record.empty()) {
    record = std::make_unique<AtomicFile>(options.record);
    recorder = std::make_unique<ShownRecorder>(*record, play.still);
  }
  std::unique_ptr<SoundOutput> sound;
  if (what.kind == PlayInput::Kind::Video && !options.mute) sound = OpenSoundTrack(path, options.start_us);

  const PlayResult result = PlayLive(CurrentHost(), *supply, play, recorder.get(), sound.get());
  sound.reset();
  if (result.end == PlayResult::End::Interrupted) return ExitInterrupted;
  if (record) record->Commit();
  if (!play.still)
    std::fprintf(stderr, "asctool: %llu of %llu frames dropped\n",
                 static_cast<unsigned long long>(result.dropped),
                 static_cast<unsigned long long>(result.due));
  return 0;
}
