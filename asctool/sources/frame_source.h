// Frame files as an input of the tool.
#pragma once

#include <string>

#include "frame_file.h"

// The whole file; ToolError "cannot read" when it cannot be read.
FrameFileView LoadFrameFile(const std::string& path);
