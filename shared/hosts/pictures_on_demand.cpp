// SPDX-License-Identifier: GPL-2.0-or-later
// The zlib functions that the pixel drawings call, loaded from the library
// on the first call: linked, it would be loaded into every run.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// The named function of the library, or null without it.
template <typename Function>
Function* Find(void* library, const char* name) {
  void* const symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
  Function* function = nullptr;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

void* Zlib() {
  static void* const library = ::dlopen("libz.so.1", RTLD_NOW | RTLD_LOCAL);
  return library;
}

}  // namespace

// Each forwards to the library's function, found once; those called first
// answer as a failure of their own without the library.
#define TEXTPIC_CALL(library, result, name, parameters, arguments, without) \
  extern "C" [[gnu::visibility("hidden")]] result name parameters {         \
    static const auto function = Find<result parameters>(library(), #name); \
    if (function == nullptr) without;                                       \
    return function arguments;                                              \
  }

// zlib's own bound, for when the library is not there: compress2 then fails.
TEXTPIC_CALL(Zlib, uLong, compressBound, (uLong size), (size),
             return size + (size >> 12) + (size >> 14) + (size >> 25) + 13)
TEXTPIC_CALL(Zlib, int, compress2,
             (Bytef * target, uLongf* targetSize, const Bytef* source, uLong sourceSize, int level),
             (target, targetSize, source, sourceSize, level), return Z_MEM_ERROR)
