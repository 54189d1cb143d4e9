// SPDX-License-Identifier: GPL-2.0-or-later
#include "runerror.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "replace_file.h"
#include "textscreen.h"
#include "write_all.h"

namespace {

RunErrorHook g_hook = nullptr;

}  // namespace

std::string FormatRunError(std::uint16_t code, std::uint16_t segment, std::uint16_t offset) {
  char text[48];
  std::snprintf(text, sizeof text, "Runtime error %03u at %04X:%04X.\r\n", code % 1000u, segment, offset);
  return text;
}

std::uint16_t LocationSegment(const std::source_location& where) {
  std::string_view file = where.file_name();
  const auto slash = file.rfind('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;  // FNV-1a of the file's base name
  for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<std::uint16_t>(hash ^ (hash >> 16));
}

std::uint16_t LocationOffset(const std::source_location& where) {
  return static_cast<std::uint16_t>(where.line());
}

void SetRunErrorHook(RunErrorHook hook) { g_hook = hook; }

void RunError(std::uint16_t code, std::source_location where) {
  const std::string report = FormatRunError(code, LocationSegment(where), LocationOffset(where));
  std::fflush(nullptr);
  RemovePendingTemporary();
  ReleaseScreen();  // what came before the failure stays on the screen
  if (g_hook != nullptr) {
    g_hook(code, report);
    std::abort();  // a hook that returns breaks the contract
  }
  WriteAll(STDOUT_FILENO, report.data(), report.size());
  std::_Exit(code);
}
