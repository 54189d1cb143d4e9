// SPDX-License-Identifier: GPL-2.0-or-later
#include "dirsearch.h"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

bool NameMatchesFrameFile(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return tail[0] == '.' && lower(tail[1]) == 'a' && lower(tail[2]) == 's' && lower(tail[3]) == 'c';
}

std::vector<std::string> ListFrameFiles() {
  std::vector<std::string> names;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!NameMatchesFrameFile(name)) continue;
    struct stat st {};
    if (::stat(entry->d_name, &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

namespace {
bool Take(DirectorySearch& search) {
  if (search.next >= search.names.size()) {
    search.status = NoMoreFiles;
    return false;
  }
  search.name = search.names[search.next++];
  search.status = 0;
  return true;
}
}  // namespace

bool FindFirst(DirectorySearch& search) {
  search.names = ListFrameFiles();
  search.next = 0;
  return Take(search);
}

bool FindNext(DirectorySearch& search) { return Take(search); }
