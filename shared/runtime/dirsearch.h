// SPDX-License-Identifier: GPL-2.0-or-later
// The directory search behind the slideshow: find first lists the current
// directory afresh, find next walks that listing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int NoMoreFiles = 18;

struct DirectorySearch {
  std::vector<std::string> names;  // the listing of the last find first, sorted
  std::size_t next = 0;
  std::string name;          // the file found last
  int status = NoMoreFiles;  // 0 when the last call found a file
};

// Every regular file of the current directory (a link to one counts) whose
// name ends in ".asc" in any letter case, in byte order of the names.
std::vector<std::string> ListFrameFiles();
bool NameMatchesFrameFile(std::string_view name);

bool FindFirst(DirectorySearch& search);
bool FindNext(DirectorySearch& search);
