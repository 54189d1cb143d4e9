// SPDX-License-Identifier: GPL-2.0-or-later
#include "display_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace {

// A file that cannot be opened reads as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// mkstemp replaces the X's in place and creates the file, which reserves the name; the caller has
// to unlink it.
std::string TempName(const char* what) {
  std::string name = std::string("/tmp/textpic-") + what + "-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) ::close(fd);
  return name;
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out,
            int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A negative descriptor leaves that stream inherited. The copies made by dup2 lose the
  // close-on-exec flag, so they stay open in the program while the originals close.
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own leaves the program without a controlling terminal, so it cannot reach the
  // one the tests run in.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::vector<char*> args, envs;
  // The pointers lead into the caller's strings, which outlive the call; both arrays have to end
  // with a null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
  envs.push_back(nullptr);
  pid_t pid = -1;
  // The first argument must be a path, since posix_spawn does not search PATH. A failed start is
  // reported as -1.
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// Inherited entries named in either list are left out first and the set ones added afterwards. A
// key therefore does not appear both with its old and its new value, and set wins over unset.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || key == u;
    for (const auto& [k, v] : set) drop = drop || key == k;
    if (!drop) env.push_back(entry);
  }
  for (const auto& [k, v] : set) env.push_back(k + "=" + v);
  return env;
}

}  // namespace

RgbPicture DecodePng(const std::vector<std::uint8_t>& bytes) {
  RgbPicture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
  // Makes libpng convert whatever the file holds to three bytes a pixel, which the copy below
  // relies on.
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels.resize(rgb.size() / 3);
  for (std::size_t i = 0; i < picture.pixels.size(); ++i)
    picture.pixels[i] = {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  return picture;
}

RgbPicture ReadPng(const std::string& path) {
  const std::string bytes = Slurp(path);
  return DecodePng(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

// An empty result means that the pictures agree. The expected picture is stretched over the given
// rectangle, and the shot must be black outside it.
std::string PictureDifference(const RgbPicture& shot, const RgbPicture& expected, int x0, int y0, int width,
                              int height) {
  if (shot.width == 0 || expected.width == 0) return "no picture to compare\n";
  std::ostringstream out;
  int count = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const bool inside = x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
      // Takes the nearest source pixel: with 640 expected pixels over a width of 1280, offset 5
      // reads pixel 5 * 640 / 1280 = 2.
      const Rgb want =
          inside ? expected.At((x - x0) * expected.width / width, (y - y0) * expected.height / height)
                 : Rgb{0, 0, 0};
      const Rgb got = shot.At(x, y);
      if (got == want) continue;
      // Only the first five differences are spelled out, but all are counted.
      if (count++ < 5)
        out << "at (" << x << "," << y << ") got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
            << " want " << int(want.r) << "," << int(want.g) << "," << int(want.b) << "\n";
    }
  }
  if (count > 0) out << count << " pixels differ\n";
  return out.str();
}

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::vector<std::string>& unset)
    : out_path_(TempName("out")), err_path_(TempName("err")) {
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see its end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  // Files take the output instead of pipes, so the child cannot block on a full one and the text
  // can be read at any time, even while it runs.
  const int out = ::open(out_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  const int err = ::open(err_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::pair<std::string, std::string>> all = env;
  // Passed as a set variable, so it replaces an inherited LSAN_OPTIONS.
  all.emplace_back("LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS);
  pid_ = Spawn(argv, Environment(all, unset), pipe_fds[0], out, err);
  ::close(pipe_fds[0]);
  ::close(out);
  ::close(err);
  input_ = pipe_fds[1];
}

Child::~Child() {
  // Once the child is reaped its id may belong to another process, so it must not be signalled.
  // SIGKILL cannot be ignored, so the wait after it ends.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void Child::Write(const std::string& bytes) {
  if (input_ >= 0) [[maybe_unused]]
    const ssize_t ignored = ::write(input_, bytes.data(), bytes.size());
}

// Marks the input as closed, so a second call and a later Write do nothing; the destructor relies
// on that.
void Child::CloseInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Gives no value if the program never started or is still running at the timeout. The status is
// kept, so a later call returns the same answer without waiting again.
std::optional<int> Child::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  if (!reaped_ && !Eventually([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout))
    return std::nullopt;
  reaped_ = true;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// Needs a process that has not been reaped, as its /proc entry is gone afterwards. The search goes
// from the back because the command name may itself contain a parenthesis.
std::chrono::milliseconds Child::ProcessorTime() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // Fields after the command name, which is in parentheses: utime and stime
  // are the 12th and 13th.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long long user = 0, system = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i == 12) user = std::stoll(field);
    if (i == 13) system = std::stoll(field);
  }
  // Converts clock ticks: at 100 a second, 25 ticks are 250 ms.
  return std::chrono::milliseconds((user + system) * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::string Child::Output() const { return Slurp(out_path_); }
std::string Child::Errors() const { return Slurp(err_path_); }

std::unique_ptr<XServer> XServer::Start(std::string& whyNot, int width, int height) {
  const std::string program = "/usr/bin/Xvfb";
  if (::access(program.c_str(), X_OK) != 0) {
    whyNot = "Xvfb is not installed (Debian package xvfb)";
    return nullptr;
  }
  int number[2];
  if (::pipe2(number, O_CLOEXEC) != 0) return nullptr;
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  std::unique_ptr<XServer> server(new XServer);
  const std::vector<std::string> argv{
      program,     "-displayfd", "3",
      "-screen",   "0",          std::to_string(width) + "x" + std::to_string(height) + "x24",
      "-nolisten", "tcp",        "-terminate"};
  // The display number comes back on descriptor 3. The server ends once its
  // last client has gone, so a test killed before it could stop the server
  // leaves none behind; this connection keeps it up until then.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, devnull, 1);
  posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  posix_spawn_file_actions_adddup2(&actions, number[1], 3);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (posix_spawn(&server->pid_, program.c_str(), &actions, nullptr, args.data(), environ) != 0)
    server->pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(number[1]);
  ::close(devnull);
  std::string digits;
  for (;;) {
    pollfd p{number[0], POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char c;
    if (::read(number[0], &c, 1) != 1 || c == '\n') break;
    digits += c;
  }
  ::close(number[0]);
  if (server->pid_ < 0 || digits.empty()) {
    whyNot = "Xvfb did not start";
    return nullptr;
  }
  server->name_ = ":" + digits;
  server->display_ = XOpenDisplay(server->name_.c_str());
  // A request on a window that just went is no failure of the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (server->display_ == nullptr) {
    whyNot = "cannot connect to Xvfb";
    return nullptr;
  }
  return server;
}

XServer::~XServer() {
  // Disconnects first, because Xlib by default ends the whole process when it finds its connection
  // lost.
  if (display_ != nullptr) XCloseDisplay(display_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Looks among the direct children of the root window for one that carries this process id, again
// and again until the timeout; 0 means that none was found.
unsigned long XServer::WaitForWindow(pid_t pid, std::chrono::milliseconds timeout) {
  const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
  Window found = 0;
  Eventually(
      [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0)
          return false;
        for (unsigned int i = 0; i < count && found == 0; ++i) {
          Atom type = 0;
          int format = 0;
          unsigned long items = 0, after = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(display_, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                 &items, &after, &data) == Success &&
              data != nullptr) {
            XWindowAttributes attributes{};
            // Xlib hands over 32-bit properties as an array of unsigned long, even where that type
            // has 64 bits, hence the cast. The window must also be viewable, as an unmapped one
            // cannot be photographed.
            if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
                XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable)
              found = children[i];
            XFree(data);
          }
        }
        // The list is allocated anew by each query, so it has to be freed in every attempt.
        if (children != nullptr) XFree(children);
        return found != 0;
      },
      timeout);
  return found;
}

std::pair<int, int> XServer::WindowSize(unsigned long window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.width, attributes.height};
}

RgbPicture XServer::Screenshot(unsigned long window) {
  RgbPicture picture;
  const auto [width, height] = WindowSize(window);
  // The request fails for a window that is unmapped or partly off the screen, and the result is
  // then the empty picture.
  XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The shifts expect red, green and blue in bits 16, 8 and 0 upwards: 0x336699 becomes 51,
      // 102, 153.
      picture.pixels[static_cast<std::size_t>(y * width + x)] = {
          static_cast<std::uint8_t>((p & image->red_mask) >> 16),
          static_cast<std::uint8_t>((p & image->green_mask) >> 8),
          static_cast<std::uint8_t>(p & image->blue_mask)};
    }
  XDestroyImage(image);
  return picture;
}

void XServer::Resize(unsigned long window, int width, int height) {
  // Wholly on the screen, as screenshots need.
  XMoveResizeWindow(display_, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
  // Returns when the server has handled the request; the program may still have to redraw, so a
  // caller has to allow for that.
  XSync(display_, False);
}

// Sends the message a window manager sends when the user closes a window, so the program can end
// by itself and is not cut off.
void XServer::Close(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the event goes to the client that created the window.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

// Key names are separated by spaces, so "Left Return" presses two keys. The result is true only if
// xdotool ran and exited with 0.
bool XServer::Key(unsigned long window, const std::string& keys) {
  const std::string id = std::to_string(window);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // The window is focused first and the focus waited for, since keys go to whichever window has
  // it.
  std::vector<std::string> argv{"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "--clearmodifiers"};
  std::istringstream names(keys);
  for (std::string name; names >> name;) argv.push_back(name);
  const pid_t pid = Spawn(argv, Environment({{"DISPLAY", name_}}, {}), devnull, devnull, devnull);
  ::close(devnull);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

PtyChild::PtyChild(const std::string& program, const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env, int rows, int columns,
                   int pixelWidth, int pixelHeight) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_xpixel = static_cast<unsigned short>(pixelWidth);
  size.ws_ypixel = static_cast<unsigned short>(pixelHeight);
  // Taking the display variables out keeps the program on its terminal, unless the test sets one
  // of them itself. Built before the fork, so a failure here still happens in the test process.
  const std::vector<std::string> environment =
      Environment(env, {"DISPLAY", "WAYLAND_DISPLAY", "TEXTPIC_DISPLAY", "COLORTERM"});
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child gets the slave side as its controlling terminal and standard streams, with the given
  // size already in place when it starts.
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    std::vector<char*> a, e;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (const auto& s : environment) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    ::execve(a[0], a.data(), e.data());
    ::_exit(127);
  }
}

PtyChild::~PtyChild() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// Does at most one read, after waiting up to the timeout for something to arrive. Silence, an
// ended terminal and an error all leave the output as it was.
void PtyChild::Read(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
  char buffer[65536];
  const ssize_t got = ::read(master_, buffer, sizeof buffer);
  if (got > 0) output_.append(buffer, static_cast<std::size_t>(got));
}

// Searches everything collected since the start, so a text that was shown earlier is found again
// at once.
bool PtyChild::ReadUntil(const std::string& text, std::chrono::milliseconds timeout) {
  return Eventually(
      [&] {
        Read(std::chrono::milliseconds(20));
        return output_.find(text) != std::string::npos;
      },
      timeout);
}

void PtyChild::Send(const std::string& bytes) {
  [[maybe_unused]] const ssize_t ignored = ::write(master_, bytes.data(), bytes.size());
}

std::optional<int> PtyChild::Wait(std::chrono::milliseconds timeout) {
  int status = 0;
  if (!reaped_ && !Eventually(
                      [&] {
                        // Reading goes on during the wait, as the program could otherwise block on
                        // a full terminal buffer and never end.
                        Read(std::chrono::milliseconds(5));
                        return ::waitpid(pid_, &status, WNOHANG) == pid_;
                      },
                      timeout))
    return std::nullopt;
  reaped_ = true;
  // Whatever is still buffered on the terminal's side.
  for (std::size_t before = ~std::size_t{0}; before != output_.size();) {
    // Repeats until a read adds nothing; the impossible starting length makes sure of a first
    // pass.
    before = output_.size();
    Read(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

namespace {

// Gathers 6 bits a character and emits 3 bytes for each 4: "TWFu" has the values 19, 22, 5, 46 and
// gives 77, 97, 110. Other characters, such as padding and line breaks, are skipped.
std::vector<std::uint8_t> FromBase64(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else
      continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three left over characters hold 18 bits, that is 2 bytes and 2 spare bits; two hold 12 bits,
  // that is 1 byte and 4 spare. "TQ==" gives (19 * 64 + 16) >> 4 = 77.
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  }
  return out;
}

// Matches a whole key at the start of an item: in "a=T,f=24,s=640" the key f gives 24. The value
// has to start with a number, as std::stoi throws otherwise.
int KeyValue(const std::string& keys, const std::string& key, int otherwise = 0) {
  std::istringstream in(keys);
  for (std::string item; std::getline(in, item, ',');)
    if (item.rfind(key + "=", 0) == 0) return std::stoi(item.substr(key.size() + 1));
  return otherwise;
}

std::string KeyText(const std::string& keys, const std::string& key) {
  std::istringstream in(keys);
  for (std::string item; std::getline(in, item, ',');)
    if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
  return "";
}

// f=24 (RGB), compressed (o=z) or as it is, or f=100 (PNG).
RgbPicture KittyPicture(const std::string& keys, const std::vector<std::uint8_t>& data) {
  if (KeyValue(keys, "f") == 100) return DecodePng(data);
  RgbPicture picture;
  if (KeyValue(keys, "f") != 24) return picture;
  const int width = KeyValue(keys, "s"), height = KeyValue(keys, "v");
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3));
  if (KeyText(keys, "o") == "z") {
    uLongf size = static_cast<uLongf>(rgb.size());
    if (uncompress(rgb.data(), &size, data.data(), static_cast<uLong>(data.size())) != Z_OK ||
        size != rgb.size())
      return picture;
  } else if (data.size() == rgb.size()) {
    rgb = data;
  } else {
    return picture;
  }
  picture.width = width;
  picture.height = height;
  for (std::size_t i = 0; i < rgb.size(); i += 3) picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return picture;
}

RgbPicture SixelToPicture(const std::string& sixel) {
  const std::string in = TempName("sixel"), out = in + ".png";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the other program reads it.
  std::ofstream(in, std::ios::binary) << sixel;
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid =
      Spawn({"/usr/bin/sixel2png", "-i", in, "-o", out}, Environment({}, {}), devnull, devnull, devnull);
  ::close(devnull);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  // If the tool did not run or failed there is no file here, and the empty picture tells the
  // caller.
  RgbPicture picture = ReadPng(out);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  return picture;
}

}  // namespace

PictureTerminal ShowPictures(const std::string& output, int cellWidth, int cellHeight, int width,
                             int height) {
  struct Shown {
    int id;
    int x, y;
    RgbPicture picture;
  };
  // Kept in order of arrival, which is also the order of painting, so later pictures cover earlier
  // ones.
  std::vector<Shown> shown;
  PictureTerminal result;
  // The cursor, counted from 0. Only the cursor position sequence moves it here; plain text and
  // the pictures themselves do not.
  int row = 0, column = 0;
  std::string payload, keys;
  const auto draw = [&](int id, int x, int y, RgbPicture picture) {
    if (picture.width == 0) {
      result.error += "a picture that does not decode\n";
      return;
    }
    // The totals count each picture that decodes, even one that is deleted later.
    const long area = long{picture.width} * picture.height;
    result.largest = std::max(result.largest, area);
    result.smallest = result.images == 0 ? area : std::min(result.smallest, area);
    ++result.images;
    shown.push_back({id, x, y, std::move(picture)});
  };
  for (std::size_t at = 0; at < output.size();) {
    if (output.compare(at, 2, "\x1b[") == 0) {
      std::size_t end = at + 2;
      // Runs over the parameters to the byte that ends the sequence. Sequences other than H are
      // skipped whole.
      while (end < output.size() && (std::isdigit(static_cast<unsigned char>(output[end])) ||
                                     output[end] == ';' || output[end] == '?'))
        ++end;
      if (end < output.size() && output[end] == 'H') {
        const std::string params = output.substr(at + 2, end - at - 2);
        const auto semicolon = params.find(';');
        // The terminal counts from 1, so "5;10" sets row 4 and column 9; without parameters the
        // cursor goes to the top left.
        row = params.empty() ? 0 : std::stoi(params.substr(0, semicolon)) - 1;
        column = semicolon == std::string::npos ? 0 : std::stoi(params.substr(semicolon + 1)) - 1;
      }
      at = end + 1;
    } else if (output.compare(at, 3, "\x1b_G") == 0) {
      const std::size_t end = output.find("\x1b\\", at);
      // A sequence without its terminator was cut off, and nothing after it can be told apart, so
      // the scan stops.
      if (end == std::string::npos) break;
      const std::string body = output.substr(at + 3, end - at - 3);
      const std::size_t semicolon = body.find(';');
      const std::string control = body.substr(0, semicolon);
      const std::string data = semicolon == std::string::npos ? "" : body.substr(semicolon + 1);
      const std::string action = KeyText(control, "a");
      if (action == "d") {
        const int id = KeyValue(control, "i");
        // Takes away each picture shown under this id. Sixel pictures carry -1, so an ordinary id
        // does not touch them.
        std::erase_if(shown, [&](const Shown& s) { return s.id == id; });
      } else if (action == "T" || (action.empty() && !keys.empty())) {
        // A picture may come in several chunks. Only the first has the action and the full keys,
        // so these are kept, and a chunk without an action continues the picture in progress.
        if (action == "T") {
          keys = control;
          payload.clear();
        }
        payload += data;
        // m=1 announces more chunks; m=0 or no m closes the picture, and only then is the joined
        // base64 text decoded.
        if (KeyValue(control, "m") == 0) {
          // X and Y shift the picture within its cell: column 3 with cells 8 wide and X=2 starts
          // at pixel 26.
          draw(KeyValue(keys, "i"), column * cellWidth + KeyValue(keys, "X"),
               row * cellHeight + KeyValue(keys, "Y"), KittyPicture(keys, FromBase64(payload)));
          keys.clear();
        }
      }
      at = end + 2;
    } else if (output.compare(at, 2, "\x1bP") == 0) {
      const std::size_t end = output.find("\x1b\\", at);
      if (end == std::string::npos) break;
      // Passes the sequence on with its introducer and its two-byte terminator, as the decoder
      // expects a complete one.
      draw(-1, column * cellWidth, row * cellHeight, SixelToPicture(output.substr(at, end + 2 - at)));
      at = end + 2;
    } else {
      ++at;
    }
  }
  result.canvas.width = width;
  result.canvas.height = height;
  // Painted only after the whole output is read, so the canvas shows the final state and deleted
  // pictures leave no trace. Parts beyond the right or bottom edge are cut off.
  result.canvas.pixels.assign(static_cast<std::size_t>(width * height), Rgb{0, 0, 0});
  for (const Shown& s : shown)
    for (int y = 0; y < s.picture.height; ++y)
      for (int x = 0; x < s.picture.width; ++x)
        if (s.x + x < width && s.y + y < height)
          result.canvas.pixels[static_cast<std::size_t>((s.y + y) * width + s.x + x)] = s.picture.At(x, y);
  return result;
}
