// SPDX-License-Identifier: GPL-2.0-or-later
// --help and --version as the first argument of a program that takes no
// other: the usage or the version on standard output, then the end.
#pragma once

#include <optional>
#include <string_view>

// The exit status (0) when argv[1] asked for the usage or the version and
// it was printed; nothing otherwise, for the program to run as usual.
std::optional<int> AnswerInfoRequest(int argc, char** argv, std::string_view usage);
