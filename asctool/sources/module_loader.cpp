// SPDX-License-Identifier: GPL-2.0-or-later
#include "module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "tool_error.h"

// Where the build put the modules, for the tests and benchmarks alone: the
// program never has it.
extern "C" [[gnu::weak]] const char* const textpic_built_module_directory;

namespace {

// Beside the program (the build tree), else in the library folder beside its
// bin/ ($ORIGIN/../lib/asctool): no folder of the build is written into the
// program, and an installed tree may be moved. The first failure when none
// of the places opens.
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
  if (&textpic_built_module_directory != nullptr)
    candidates.push_back(std::string(textpic_built_module_directory) + "/" + file);
  for (const std::string& candidate : candidates) {
    // Lazily for the ~130 libraries FFmpeg brings (those not built to bind
    // at once bind a symbol when it is first called); the module itself is
    // linked to bind all of its own as it loads.
    if (void* module = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL)) return module;
    if (failure.empty()) failure = dlerror();
  }
  return nullptr;
}

}  // namespace

void* LoadedModule(const std::string& file, const std::string& what) {
  static std::mutex mutex;
  // Each module's handle, or why it did not open: asked once a run.
  static std::map<std::string, std::pair<void*, std::string>> opened;
  const std::lock_guard lock(mutex);
  auto [at, fresh] = opened.try_emplace(file);
  auto& [module, failure] = at->second;
  if (fresh) module = OpenModule(file, failure);
  if (module == nullptr) throw ToolError("", "cannot load the " + what + " (" + file + "): " + failure);
  return module;
}
