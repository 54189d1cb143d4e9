// The libsixel and zlib functions that the pixel drawings call, loaded from
// their libraries on the first call: linked, they would be loaded into every
// run, at about a sixth of the processor time of a whole conversion.
#include <sixel/sixel.h>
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

void* Sixel() {
  static void* const library = ::dlopen("libsixel.so.1", RTLD_NOW | RTLD_LOCAL);
  return library;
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

TEXTPIC_CALL(Sixel, SIXELSTATUS, sixel_dither_new,
             (sixel_dither_t * *dither, int colours, sixel_allocator_t* allocator),
             (dither, colours, allocator), return SIXEL_RUNTIME_ERROR)
TEXTPIC_CALL(Sixel, SIXELSTATUS, sixel_output_new,
             (sixel_output_t * *output, sixel_write_function write, void* data, sixel_allocator_t* allocator),
             (output, write, data, allocator), return SIXEL_RUNTIME_ERROR)
TEXTPIC_CALL(Sixel, void, sixel_dither_unref, (sixel_dither_t * dither), (dither), std::abort())
TEXTPIC_CALL(Sixel, void, sixel_output_unref, (sixel_output_t * output), (output), std::abort())
TEXTPIC_CALL(Sixel, void, sixel_dither_set_palette, (sixel_dither_t * dither, unsigned char* palette),
             (dither, palette), std::abort())
TEXTPIC_CALL(Sixel, void, sixel_dither_set_pixelformat, (sixel_dither_t * dither, int format),
             (dither, format), std::abort())
TEXTPIC_CALL(Sixel, SIXELSTATUS, sixel_encode,
             (unsigned char* pixels, int width, int height, int depth, sixel_dither_t* dither,
              sixel_output_t* output),
             (pixels, width, height, depth, dither, output), std::abort())

// zlib's own bound, for when the library is not there: compress2 then fails.
TEXTPIC_CALL(Zlib, uLong, compressBound, (uLong size), (size),
             return size + (size >> 12) + (size >> 14) + (size >> 25) + 13)
TEXTPIC_CALL(Zlib, int, compress2,
             (Bytef * target, uLongf* targetSize, const Bytef* source, uLong sourceSize, int level),
             (target, targetSize, source, sourceSize, level), return Z_MEM_ERROR)
