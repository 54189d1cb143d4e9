// SPDX-License-Identifier: GPL-2.0-or-later
// The screen in a window, drawn pixel for pixel as the PC showed it: every
// cell's 8x8 glyph of the built-in font in its VGA colours. The keyboard is
// the window's, the timer the monotonic clock.
//
// The picture is scaled by a whole factor in the screen's shape: square
// pixels, or at TEXTPIC_SHAPE=4:3 the monitor's (400 lines shown as 480)
// unless the window's shape gives square pixels a larger factor; what is
// left around it is black. A window too small for a factor of 1 gets the
// picture shrunk to fit, in its shape.
#include <SDL.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string_view>
#include <thread>

#include "host.h"
#include "interrupt_end.h"
#include "palette.h"
#include "screen_pixels.h"
#include "screen_shape.h"
#include "sleep_until.h"
#include "shown_text.h"
#include "write_all.h"

namespace {

struct Layout {
  int x = 0, y = 0, width = 0, height = 0;
};

Layout LayoutFor(int windowWidth, int windowHeight, ScreenShape shape) {
  const int shown = ShownScreenHeight(shape);
  const int inShape = std::min(windowWidth / 640, windowHeight / shown);
  const int square = std::min(windowWidth / 640, windowHeight / 400);
  Layout at;
  if (square > inShape) {
    at.width = 640 * square;
    at.height = 400 * square;
  } else if (inShape >= 1) {
    at.width = 640 * inShape;
    at.height = shown * inShape;
  } else if (windowWidth * shown <= windowHeight * 640) {
    at.width = std::max(1, windowWidth);
    at.height = std::max(1, windowWidth * shown / 640);
  } else {
    at.height = std::max(1, windowHeight);
    at.width = std::max(1, windowHeight * 640 / shown);
  }
  at.x = (windowWidth - at.width) / 2;
  at.y = (windowHeight - at.height) / 2;
  return at;
}

constexpr std::uint64_t MinDrawInterval = 10'000'000;  // ns

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_MODE:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
      return true;
    default:
      return false;
  }
}

// The key a terminal would send for a key press that types no text; the
// keys that type text come as text input. Empty for those, and for the keys
// a terminal sends nothing for.
std::optional<Key> KeyOfPress(SDL_Keycode key, Uint16 mods) {
  switch (key) {
    case SDLK_UP:
      return Key::Of(Key::Code::Up);
    case SDLK_DOWN:
      return Key::Of(Key::Code::Down);
    case SDLK_LEFT:
      return Key::Of(Key::Code::Left);
    case SDLK_RIGHT:
      return Key::Of(Key::Code::Right);
    case SDLK_PAGEUP:
      return Key::Of(Key::Code::PageUp);
    case SDLK_PAGEDOWN:
      return Key::Of(Key::Code::PageDown);
    case SDLK_ESCAPE:
      return Key::Of(Key::Code::Escape);
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::Of('\n');
    case SDLK_TAB:
      return Key::Of('\t');
    case SDLK_BACKSPACE:
      return Key::Of('\x7f');
    default:
      break;
  }
  if (key >= 0x20 && key < 0x7f) {
    // Ctrl with a letter (or @ [ \ ] ^ _) is the control character.
    if ((mods & KMOD_CTRL) != 0 && key >= '@' && key <= 'z' && key != '`')
      return Key::Of(static_cast<char>(key & 0x1f));
    return std::nullopt;
  }
  // The keypad's digits and signs type text.
  if (key >= SDLK_KP_DIVIDE && key <= SDLK_KP_PERIOD) return std::nullopt;
  return Key::Of(Key::Code::Other);
}

// What a terminal sends for the text: each byte of ASCII a key, each other
// character one key of no use.
void AddKeysOfText(std::string_view text, std::deque<Key>& keys) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      keys.push_back(Key::Of(static_cast<char>(byte)));
    } else {
      keys.push_back(Key::Of(Key::Code::Other));
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) ++i;
    }
  }
}

// Keys nobody reads (the players only ask whether one is pending) are not
// kept beyond this.
constexpr std::size_t MaxKeysKept = 256;

class WindowHost final : public Host {
 public:
  WindowHost() {
    InstallInterruptEnd();
    line_event_ = SDL_RegisterEvents(1);
  }

  // The windows go with the process's connection to the display. SDL's
  // wakeup message to a waiting window travels on a connection of its own,
  // and may reach the server after a window's destruction; SDL_Quit would
  // then read the error back, which Xlib makes the end of the program.
  ~WindowHost() override { Shutdown(); }

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void InitScreen(const ScreenFrame& memory) override {
    if (window_ == nullptr) Open();
    drawn_ = memory;
    full_redraw_ = true;
    Draw(memory);
  }

  // The window never shows a text cursor.
  void HideCursor() override {}

  // A frame is drawn when it differs from the one shown. Presentations
  // that come faster than the display could show them (the converter's
  // scrolling listing) are drawn at most every few milliseconds, the last
  // one before any wait.
  void Present(const ScreenFrame& memory) override {
    TakeEvents();
    if (window_ == nullptr) return;
    latest_ = memory;
    pending_ = memory != drawn_;
    if ((pending_ || full_redraw_) && MonotonicNanoseconds() - last_draw_ >= MinDrawInterval) Redraw();
  }

  std::uint32_t Ticks() override { return TickAtNanoseconds(MonotonicNanoseconds()); }

  // Once keys are read, a key is pending until it is taken.
  bool KeyPending() override {
    TakeEvents();
    return Pending();
  }

  std::optional<Key> ReadKey() override {
    keys_read_ = true;
    TakeEvents();
    if (keys_.empty()) return std::nullopt;
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }

  void Sleep(std::optional<std::uint32_t> untilTick, bool wakeOnKey) override {
    TakeEvents();
    Redraw();
    if (wakeOnKey && Pending()) return;
    const int timeout = MillisecondsUntilTick(untilTick);
    if (timeout == 0) return;
    SDL_Event event;
    if (timeout < 0 ? SDL_WaitEvent(&event) != 0 : SDL_WaitEventTimeout(&event, timeout) != 0) {
      Take(event);
      TakeEvents();
    }
    Redraw();
  }

  bool OutputIsScreen() const override { return true; }

  bool AwaitLine() override {
    Redraw();
    if (enter_seen_ || closed_) return true;
    WatchStandardInput();
    for (;;) {
      SDL_Event event;
      if (SDL_WaitEvent(&event) == 0) return true;
      if (event.type == line_event_) return true;
      Take(event);
      TakeEvents();
      Redraw();
      if (enter_seen_ || closed_) return true;
    }
  }

  // The window goes from the screen; see the destructor for why it stays.
  void Shutdown() override {
    if (window_ == nullptr) return;
    SDL_HideWindow(window_);
    window_ = nullptr;
  }

 private:
  void Open() {
    int scale = 1;
    const int shown = ShownScreenHeight(shape_);
    SDL_Rect usable{};
    // Room is left for the window's frame and title.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0)
      scale = std::max(1, std::min(usable.w / 640, usable.h * 9 / 10 / shown));
    window_ = SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               640 * scale, shown * scale, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_ == nullptr) {
      const std::string line = ShownText(std::string(program_invocation_short_name) +
                                         ": the window cannot be opened: " + SDL_GetError()) +
                               "\n";
      WriteAll(STDERR_FILENO, line.data(), line.size());
      std::_Exit(1);
    }
    SDL_StartTextInput();
  }

  bool Pending() const { return keys_read_ ? !keys_.empty() : key_pending_; }

  void AddKey(const Key& key) {
    if (keys_.size() < MaxKeysKept) keys_.push_back(key);
  }

  void TakeEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) Take(event);
  }

  void Take(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        Closed();
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
          Closed();
        else if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_RESTORED)
          full_redraw_ = true;
        break;
      case SDL_KEYDOWN: {
        const SDL_Keycode key = event.key.keysym.sym;
        const Uint16 mods = event.key.keysym.mod;
        const bool enter = key == SDLK_RETURN || key == SDLK_KP_ENTER;
        if (key == SDLK_F11 || (enter && (mods & KMOD_ALT) != 0)) {
          ToggleFullScreen();
        } else if ((key == SDLK_c || key == SDLK_PAUSE) && (mods & KMOD_CTRL) != 0) {  // Ctrl-C, Ctrl-Break
          // A key for the programs that read keys, else the interrupt's end.
          if (!keys_read_) {
            Shutdown();
            std::_Exit(InterruptExitStatus);
          }
          AddKey(Key::Of(Key::Code::Interrupt));
        } else if (!IsModifier(key)) {
          key_pending_ = true;
          if (enter) enter_seen_ = true;
          if (const std::optional<Key> read = KeyOfPress(key, mods)) AddKey(*read);
        }
        break;
      }
      case SDL_TEXTINPUT:
        if (keys_.size() < MaxKeysKept) AddKeysOfText(event.text.text, keys_);
        break;
      default:
        break;
    }
  }

  // Closing ends the program as a key would; the window goes at once.
  // To the programs that read keys it is Esc.
  void Closed() {
    if (!closed_) AddKey(Key::Of(Key::Code::Escape));
    closed_ = true;
    key_pending_ = true;
    if (window_ != nullptr) SDL_HideWindow(window_);
  }

  void ToggleFullScreen() {
    if (window_ == nullptr) return;
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    full_redraw_ = true;
  }

  void Redraw() {
    if (window_ != nullptr && (pending_ || full_redraw_)) Draw(pending_ ? latest_ : drawn_);
    pending_ = false;
  }

  // Draws the rows of cells that differ from what is shown (all of them
  // after a resize or exposure) and hands only those lines to the display.
  void Draw(const ScreenFrame& memory) {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;
    int first = 0, last = ScreenRows - 1;
    if (!full_redraw_) {
      while (first < ScreenRows && RowSame(memory, first)) ++first;
      if (first == ScreenRows) return;
      while (RowSame(memory, last)) --last;
    }
    drawn_ = memory;
    const Layout at = LayoutFor(surface->w, surface->h, shape_);
    if (full_redraw_) SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));

    SDL_Surface* target = surface;
    SDL_Surface* staging = nullptr;
    if (surface->format->BytesPerPixel != 4) {
      staging = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_XRGB8888);
      if (staging == nullptr) return;
      SDL_BlitSurface(surface, nullptr, staging, nullptr);
      target = staging;
    }
    Uint32 colours[16];
    for (std::size_t i = 0; i < 16; ++i)
      colours[i] = SDL_MapRGB(target->format, VgaPalette[i].r, VgaPalette[i].g, VgaPalette[i].b);
    const IndexedPicture picture = DrawScreen(memory, 1);
    columns_.resize(static_cast<std::size_t>(at.width));
    for (int x = 0; x < at.width; ++x)
      columns_[static_cast<std::size_t>(x)] = x * ScreenPixelWidth / at.width;

    // The window lines that show screen lines first*8 .. last*8+7.
    int top = -1, bottom = -1;
    if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
    for (int y = 0; y < at.height; ++y) {
      const int line = ScreenLineAt(y, at.height);
      if (line < first * 8 || line > last * 8 + 7) continue;
      if (top < 0) top = y;
      bottom = y;
      auto* out = reinterpret_cast<Uint32*>(static_cast<Uint8*>(target->pixels) +
                                            static_cast<std::ptrdiff_t>(at.y + y) * target->pitch) +
                  at.x;
      const std::uint8_t* in = picture.index.data() + static_cast<std::size_t>(line) * ScreenPixelWidth;
      for (int x = 0; x < at.width; ++x) out[x] = colours[in[columns_[static_cast<std::size_t>(x)]]];
    }
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    if (staging != nullptr) {
      SDL_BlitSurface(staging, nullptr, surface, nullptr);
      SDL_FreeSurface(staging);
    }
    if (full_redraw_ || top < 0) {
      SDL_UpdateWindowSurface(window_);
    } else {
      const SDL_Rect band{at.x, at.y + top, at.width, bottom - top + 1};
      SDL_UpdateWindowSurfaceRects(window_, &band, 1);
    }
    full_redraw_ = false;
    last_draw_ = MonotonicNanoseconds();
  }

  bool RowSame(const ScreenFrame& memory, int row) const {
    const auto begin = static_cast<std::ptrdiff_t>(CellOffset(row, 0));
    return std::equal(memory.begin() + begin, memory.begin() + begin + 2 * ScreenColumns,
                      drawn_.begin() + begin);
  }

  // A line on standard input ends the wait as Enter in the window does; an
  // input that ends without one (such as /dev/null) leaves it to the window.
  void WatchStandardInput() {
    if (watching_) return;
    watching_ = true;
    const Uint32 type = line_event_;
    std::thread([type] {
      bool any = false;
      for (;;) {
        char byte = 0;
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got == 1 && byte != '\n' && byte != '\r') {
          any = true;
          continue;
        }
        if (got == 1 || (got == 0 && any)) {
          SDL_Event line{};
          line.type = type;
          SDL_PushEvent(&line);
        }
        return;
      }
    }).detach();
  }

  const ScreenShape shape_ = CurrentScreenShape();
  SDL_Window* window_ = nullptr;
  ScreenFrame drawn_{};
  bool full_redraw_ = true;
  bool key_pending_ = false;
  bool enter_seen_ = false;
  bool closed_ = false;
  bool watching_ = false;
  bool keys_read_ = false;
  std::deque<Key> keys_;
  Uint32 line_event_ = 0;
  ScreenFrame latest_{};  // presented, not yet drawn when pending_
  bool pending_ = false;
  std::uint64_t last_draw_ = 0;
  std::vector<int> columns_;
};

}  // namespace

std::unique_ptr<Host> MakeWindowHost(std::string& whyNot) {
  // Ctrl-C from a terminal keeps its usual end; SDL would make it a quit event.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Only a graphical session's own display server: never the console's
  // framebuffer, nor a display that shows nothing.
  std::string drivers;
  for (const auto& [variable, driver] :
       {std::pair{"DISPLAY", "x11"}, std::pair{"WAYLAND_DISPLAY", "wayland"}}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') drivers += std::string(drivers.empty() ? "" : ",") + driver;
  }
  if (drivers.empty()) {
    whyNot = "no window display (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    whyNot = std::string("no window display (") + SDL_GetError() + ")";
    return nullptr;
  }
  // X11 takes our pixels as they are; SDL would otherwise go through OpenGL.
  if (const char* driver = SDL_GetCurrentVideoDriver();
      driver != nullptr && std::string_view(driver) == "x11")
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  return std::make_unique<WindowHost>();
}
