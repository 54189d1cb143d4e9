// Fitted pictures to frames with the bars of --fit kept black: a cell
// wholly outside the picture is a blank, and the error the walk carries
// stops at the picture's edge.
#pragma once

#include <string>

#include "decode.h"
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
