#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

void* OpenModule(const std::string& file, std::string& failure) {
  std::vector<std::string> candidates;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.find_last_of('/') + 1);
    candidates.push_back(dir + file);
    candidates.push_back(dir + "../" ASCTOOL_MODULE_DIR_RELATIVE "/" + file);
  }
  candidates.push_back(ASCTOOL_MODULE_DIR_BUILT "/" + file);
  candidates.push_back(ASCTOOL_MODULE_DIR_INSTALLED "/" + file);
  for (const std::string& candidate : candidates) {
    if (void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    if (failure.empty()) failure = dlerror();
  }
  return nullptr;
}
