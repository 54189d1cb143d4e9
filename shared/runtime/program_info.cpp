// SPDX-License-Identifier: GPL-2.0-or-later
#include "program_info.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "shown_text.h"

#ifndef TEXTPIC_VERSION
#error "TEXTPIC_VERSION must be defined by the build"
#endif

std::optional<int> AnswerInfoRequest(int argc, char** argv, std::string_view usage) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  std::string text;
  if (first == "--help")
    text = std::string(usage);
  else if (first == "--version")
    text = ShownText(program_invocation_short_name) + " (textpic) " TEXTPIC_VERSION "\n";
  else
    return std::nullopt;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
