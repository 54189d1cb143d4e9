// Decoded pictures and video frames to frames, fitted as their rows arrive
// so that memory stays small whatever their size. In the classic look the
// bars of --fit are kept black: a cell wholly outside the picture is a
// blank, and the error the walk carries stops at the picture's edge.
#pragma once

#include <string>

#include "decode.h"
#include "picture_frame.h"
#include "scale.h"
#include "screen.h"

// The converter's walk over the cells the picture reaches; with the
// picture on the whole screen, exactly the converter's frame.
ScreenFrame FrameOfPlanes(const ImagePlanes& planes, const Placement& placement);

// A decoded picture or video frame to a frame, fitted as it is read.
ScreenFrame FrameOfRgb(const RgbImage& image, FitMode mode);

// A video frame to a frame, converted and fitted a row at a time.
ScreenFrame FrameOfVideoFrame(const VideoFrame& picture, FitMode mode);

// A picture file ("-": standard input) to a frame, decoded row by row into
// the fitting, so memory stays small whatever its size.
ScreenFrame FrameOfPictureFile(const std::string& path, FitMode mode);

// The same in either look, with what the fine look's rule between frames
// needs; a film's frames share what `memory` keeps of the ones before.
FreshFrame FreshFrameOfVideoFrame(const VideoFrame& picture, FitMode mode, Look look,
                                  FineMemory* memory = nullptr);
// `threads` share the fine look's work (a film's workers each take one).
FreshFrame FreshFrameOfPictureFile(const std::string& path, FitMode mode, Look look, unsigned threads = 1,
                                   FineMemory* memory = nullptr);
FreshFrame FreshFineFrameOfRgb(const RgbImage& image, FitMode mode, FineMemory* memory = nullptr);
