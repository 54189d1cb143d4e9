// SPDX-License-Identifier: GPL-2.0-or-later
// The SDL functions the window display calls, loaded from the library on
// the first call instead of when the program starts: linking SDL would load
// it and some fifty libraries behind it into every run, window or not, at
// several times the processor time of a whole conversion.
#include <SDL.h>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

constexpr char SdlLibrary[] = "libSDL2-2.0.so.0";

std::string& LoadFailure() {
  static std::string failure;
  return failure;
}

void* Library() {
  static void* const library = [] {
    void* opened = ::dlopen(SdlLibrary, RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) LoadFailure() = std::string(SdlLibrary) + " could not be loaded: " + ::dlerror();
    return opened;
  }();
  return library;
}

// The named function, or null without the library.
template <typename Function>
Function* Find(const char* name) {
  void* const library = Library();
  void* const symbol = library != nullptr ? ::dlsym(library, name) : nullptr;
  Function* function = nullptr;
  std::memcpy(&function, &symbol, sizeof function);
  return function;
}

}  // namespace

// Each forwards to the library's function, found once; the three that a
// window display calls first answer as SDL's own failures do without it.
#define TEXTPIC_SDL_CALL(result, name, parameters, arguments, without)   \
  extern "C" result SDLCALL name parameters {                            \
    static const auto function = Find<result SDLCALL parameters>(#name); \
    if (function == nullptr) without;                                    \
    return function arguments;                                           \
  }
#define TEXTPIC_SDL_LATER(result, name, parameters, arguments) \
  TEXTPIC_SDL_CALL(result, name, parameters, arguments, std::abort())

TEXTPIC_SDL_CALL(SDL_bool, SDL_SetHint, (const char* hint, const char* value), (hint, value),
                 return SDL_FALSE)
TEXTPIC_SDL_CALL(int, SDL_Init, (Uint32 flags), (flags), return -1)
TEXTPIC_SDL_CALL(const char*, SDL_GetError, (void), (), return LoadFailure().c_str())
TEXTPIC_SDL_LATER(const char*, SDL_GetCurrentVideoDriver, (void), ())
TEXTPIC_SDL_LATER(SDL_Window*, SDL_CreateWindow,
                  (const char* title, int x, int y, int w, int h, Uint32 flags), (title, x, y, w, h, flags))
TEXTPIC_SDL_LATER(void, SDL_HideWindow, (SDL_Window * window), (window))
TEXTPIC_SDL_LATER(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window))
TEXTPIC_SDL_LATER(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window))
TEXTPIC_SDL_LATER(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags))
TEXTPIC_SDL_LATER(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window))
TEXTPIC_SDL_LATER(int, SDL_UpdateWindowSurfaceRects, (SDL_Window * window, const SDL_Rect* rects, int count),
                  (window, rects, count))
TEXTPIC_SDL_LATER(int, SDL_GetDisplayUsableBounds, (int display, SDL_Rect* rect), (display, rect))
TEXTPIC_SDL_LATER(SDL_Surface*, SDL_CreateRGBSurfaceWithFormat,
                  (Uint32 flags, int width, int height, int depth, Uint32 format),
                  (flags, width, height, depth, format))
TEXTPIC_SDL_LATER(void, SDL_FreeSurface, (SDL_Surface * surface), (surface))
TEXTPIC_SDL_LATER(int, SDL_LockSurface, (SDL_Surface * surface), (surface))
TEXTPIC_SDL_LATER(void, SDL_UnlockSurface, (SDL_Surface * surface), (surface))
TEXTPIC_SDL_LATER(int, SDL_FillRect, (SDL_Surface * surface, const SDL_Rect* rect, Uint32 colour),
                  (surface, rect, colour))
TEXTPIC_SDL_LATER(int, SDL_UpperBlit,
                  (SDL_Surface * source, const SDL_Rect* sourceRect, SDL_Surface* target,
                   SDL_Rect* targetRect),
                  (source, sourceRect, target, targetRect))
TEXTPIC_SDL_LATER(Uint32, SDL_MapRGB, (const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b),
                  (format, r, g, b))
TEXTPIC_SDL_LATER(int, SDL_PollEvent, (SDL_Event * event), (event))
TEXTPIC_SDL_LATER(int, SDL_WaitEvent, (SDL_Event * event), (event))
TEXTPIC_SDL_LATER(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout))
TEXTPIC_SDL_LATER(int, SDL_PushEvent, (SDL_Event * event), (event))
TEXTPIC_SDL_LATER(void, SDL_StartTextInput, (void), ())
TEXTPIC_SDL_LATER(Uint32, SDL_RegisterEvents, (int count), (count))
