#include "film.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "atomic_file.h"
#include "decode.h"
#include "film_timing.h"
#include "ordered_pipeline.h"
#include "picture_frame.h"
#include "progress.h"
#include "tool_error.h"

namespace {

// Writes the frames in order, and keeps the bar up to date. The latest
// frame is held back until the next one comes: only at the end is it known
// whether the film has room for it, and a pipe cannot be cut afterwards.
class FilmWriter {
 public:
  FilmWriter(AtomicFile& out, const FilmOptions& options, std::optional<std::uint64_t> total)
      : out_(out), bar_(options.progress, total) {}
  void operator()(const ScreenFrame& frame) {
    if (held_) out_.Write(held_->data(), held_->size());
    held_ = frame;
    bar_.Update(++received_);
  }
  // The held frame goes out when the film of `total` frames has room for it.
  void Finish(std::uint64_t total) {
    if (held_ && out_.Size() < total * FrameBytes) out_.Write(held_->data(), held_->size());
    held_.reset();
  }
  void Clear() { bar_.Clear(); }

 private:
  AtomicFile& out_;
  ProgressBar bar_;
  std::optional<ScreenFrame> held_;
  std::uint64_t received_ = 0;
};

std::string Seconds(std::int64_t microseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(microseconds) / 1e6);
  return text;
}

}  // namespace

std::uint64_t MakeFilmFromVideo(const std::string& path, const std::string& outPath, const FilmOptions& options) {
  RefuseOverwritingInput(outPath, {path});
  VideoSource video(path);
  const std::int64_t num = video.TimeBaseNum();
  const std::int64_t den = video.TimeBaseDen();
  const std::int64_t start = options.start_us;
  const std::optional<std::int64_t> length = video.DurationMicroseconds();
  if (length && start >= *length)
    throw ToolError(path, "--start " + Seconds(start) + " is past the end of the video (" + Seconds(*length) + ")");
  if (start > 0) video.SeekBefore(start);
  AtomicFile out(outPath);

  const std::uint64_t limit = options.duration_us ? FramesForMicroseconds(*options.duration_us) : UINT64_MAX;
  std::optional<std::uint64_t> estimate;
  if (length) estimate = std::min(limit, FramesForMicroseconds(*length - start));
  else if (options.duration_us) estimate = limit;

  FilmWriter writer(out, options, estimate);
  OrderedPipeline pipeline(options.threads, [&writer](const ScreenFrame& f) { writer(f); });
  const FitMode mode = options.mode;
  std::uint64_t submitted = 0;
  const auto submit = [&](const std::shared_ptr<const AVFrame>& picture) {
    pipeline.Submit([picture, mode, &path] { return FrameOfImage(ToRgbImage(*picture, path), mode); });
    ++submitted;
  };

  std::optional<VideoSource::Frame> current;
  std::int64_t end = 0;  // the end of the last frame decoded, in time-base units
  bool ended = false;
  while (submitted < limit) {
    if (Interrupted()) throw ToolError("", "interrupted");
    std::optional<VideoSource::Frame> next = video.Next();
    if (!next) {
      ended = true;
      break;
    }
    // Every film frame due before this video frame shows the one before it
    // (or this one, when the film starts before the video's first frame).
    while (submitted < limit && !ShownAtFrame(next->pts, num, den, start, submitted))
      submit(current ? current->picture : next->picture);
    end = std::max(end, next->pts + next->duration);
    current = std::move(next);
  }
  std::uint64_t total = limit;
  if (ended) {
    if (!current) throw ToolError(path, start > 0 ? "no video after --start " + Seconds(start) : "no frames in the video");
    // The last video frame stays up for the rest of its own time.
    total = std::min(limit, FramesForSpan(end, num, den, start));
    while (submitted < total) submit(current->picture);
  }
  if (total == 0) throw ToolError(path, "no video after --start " + Seconds(start));
  current.reset();
  pipeline.Finish();
  writer.Finish(total);
  writer.Clear();
  // A film frame may have been started for a video frame that, by the
  // rounding of the length, falls after the film's end.
  if (out.Size() > total * FrameBytes) out.Truncate(total * FrameBytes);
  out.Commit();
  return std::min<std::uint64_t>(submitted, total);
}

std::uint64_t MakeFilmFromPictures(const std::vector<std::string>& pictures, const std::string& outPath,
                                   const FilmOptions& options) {
  RefuseOverwritingInput(outPath, pictures);
  AtomicFile out(outPath);
  FilmWriter writer(out, options, pictures.size());
  OrderedPipeline pipeline(options.threads, [&writer](const ScreenFrame& f) { writer(f); });
  const FitMode mode = options.mode;
  for (const std::string& path : pictures) {
    if (Interrupted()) throw ToolError("", "interrupted");
    pipeline.Submit([path, mode] { return FrameOfImage(DecodePicture(path), mode); });
  }
  pipeline.Finish();
  writer.Finish(pictures.size());
  writer.Clear();
  out.Commit();
  return pictures.size();
}

std::vector<std::string> PicturesInFolder(const std::string& folder) {
  static const char* const extensions[] = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".tif", ".tiff", ".bmp"};
  std::vector<std::string> found;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) throw ToolError(folder, "cannot read: " + error.message());
  for (const auto& entry : it) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::find(std::begin(extensions), std::end(extensions), extension) == std::end(extensions)) continue;
    if (entry.path().filename().string().starts_with(".")) continue;
    found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  if (found.empty()) throw ToolError(folder, "no pictures in the folder");
  return found;
}
