// SPDX-License-Identifier: GPL-2.0-or-later
// Decoded pictures and video frames to frames, fitted into the grid of
// their look as their rows arrive, so that memory stays small whatever
// their size. The bars of --fit are kept black: a cell wholly outside the
// picture is a blank, and no look carries error into it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "decode.h"
#include "look.h"
#include "picture_frame.h"
#include "scale.h"
#include "screen.h"

// Whatever hands a picture's rows to a sink, to a frame in `look`; a
// film's frames share what `film` (of the same look) keeps of the ones
// before. `threads` share the look's work: with more than one, the look
// takes each row of cells as its pixels come in, beside the decoder and
// the fitting.
// Given `turn`, this is conversion `turn` of the film in its order
// (LookFilm::ConvertInTurn).
FreshFrame FreshFrameOf(const std::function<void(PictureSink&)>& deliver, FitMode mode, const Look& look,
                        LookFilm* film = nullptr, unsigned threads = 1,
                        std::optional<std::uint64_t> turn = {});

// A video frame to a frame, converted and fitted a row at a time.
FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, const Look& look,
                                  LookFilm* film = nullptr, std::optional<std::uint64_t> turn = {});
// A picture file ("-": standard input) to a frame, decoded row by row into
// the fitting; `threads` share the look's work (a film's workers each take one).
FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, const Look& look,
                                   unsigned threads = 1, LookFilm* film = nullptr,
                                   std::optional<std::uint64_t> turn = {});
