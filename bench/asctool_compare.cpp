// SPDX-License-Identifier: GPL-2.0-or-later
// asctool side by side with its yardsticks, whole processes, on FFmpeg's
// test sources and on natural content (photographs, and a slow zoom over a
// photograph with a little noise): the converter against img2txt; a
// 4000x3000 JPEG against img2txt, timg and chafa (those installed); a
// 320x200 PNG against the converter's whole run; a film against FFmpeg
// decoding the same video alone, on every CPU and on one, in the default
// look and the classic one; the threads of a one-thread film; a table of
// the targets with the worse of the two kinds; and peak memory for the
// pictures and videos that used to cost gigabytes. Runs are interleaved (A B A B ...) and the medians
// compared, so a drifting machine moves both.
//
//   asctool_compare [RUNS] [WORD...]   (default 9 runs; with words, only the
//   rows whose names hold one of them, e.g. `asctool_compare 9 converter convert`)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What one finished child process cost, as filled in by RunOnce.
struct Sample {
  double wall = 0;  // seconds
  double cpu = 0;   // user + system seconds
  // Linux reports ru_maxrss in kilobytes; the printed figures divide it by 1024.
  long peakKb = 0;
};

// main fills this by position, as in {{...}, ".", 0}, so the order of the fields matters. argv[0]
// is looked up in PATH unless it contains a slash.
struct Command {
  std::vector<std::string> argv;
  std::string directory = ".";
  int cpu = -1;  // pinned to this CPU when >= 0
};

// Forks, runs the command in the child and waits for it. Wall time spans from before the fork to
// after the wait, so process start-up counts. Throws unless the child exits with status 0, so a
// failed run never enters the medians.
Sample RunOnce(const Command& c) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // All three standard streams go to /dev/null: the child can't wait for input, and terminal
    // speed doesn't affect its time. Its error messages are lost too, so a failure shows only
    // through the exit status.
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    // The pinning is done before execvp because the affinity survives it and is inherited by the
    // threads the program starts.
    if (c.cpu >= 0) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(c.cpu, &one);
      sched_setaffinity(0, sizeof one, &one);
    }
    if (chdir(c.directory.c_str()) != 0) _exit(126);
    // execvp wants an array of pointers ending in a null one. The pointers refer to the strings of
    // c.argv, which outlive the call.
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit, unlike exit, doesn't flush the stdio buffers copied
    // from the parent, which would print pending output twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this one child; getrusage for children would add up the times of all
  // earlier runs and keep their largest peak.
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  // A child ended by a signal counts as failed, as does a nonzero status, including the 126 and
  // 127 set above.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("failed: " + c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : ""));
  Sample s;
  s.wall = std::chrono::duration<double>(end - start).count();
  // User and system time are added, seconds and microseconds apart: 1 s + 250000 us and 0 s +
  // 500000 us give 1.75.
  s.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  s.peakKb = usage.ru_maxrss;
  return s;
}

// Sorts its own copy, so the caller's order stays. Needs at least one value. {3, 1, 2} gives 2;
// {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One kind of content: its media in `dir`, and each target's figure.
struct Ratio {
  std::string what;
  double target, value;
};
struct Kind {
  std::string name, dir;
  std::vector<Ratio> ratios;
};

// The most threads the process had at once, by its task folder, looked at
// every millisecond.
long PeakThreads(const Command& c) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  long peak = 0;
  int status = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  while (waitpid(pid, &status, WNOHANG) == 0) {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) ++count;
    peak = std::max(peak, count);
    usleep(1000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + c.argv[0]);
  return peak;
}

struct Medians {
  double wall, cpu, peakMb;
};

// Runs a and b in turn; the medians of each, and the median of the
// pairwise ratios a/b of their wall times, or of their processor times.
std::pair<std::pair<Medians, Medians>, double> SideBySide(const Command& a, const Command& b, int runs,
                                                          bool cpu) {
  RunOnce(a);  // warm the caches
  RunOnce(b);
  std::vector<double> aw, ac, ap, bw, bc, bp, ratio;
  for (int i = 0; i < runs; ++i) {
    const Sample x = RunOnce(a);
    const Sample y = RunOnce(b);
    aw.push_back(x.wall);
    ac.push_back(x.cpu);
    ap.push_back(static_cast<double>(x.peakKb) / 1024);
    bw.push_back(y.wall);
    bc.push_back(y.cpu);
    bp.push_back(static_cast<double>(y.peakKb) / 1024);
    ratio.push_back(cpu ? x.cpu / std::max(y.cpu, 1e-6) : x.wall / y.wall);
  }
  return {{{Median(aw), Median(ac), Median(ap)}, {Median(bw), Median(bc), Median(bp)}}, Median(ratio)};
}

// Looks for an executable of that name in each PATH entry, so main can skip a peer instead of
// failing in RunOnce.
bool Installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string all = path;
  for (std::size_t at = 0; at <= all.size();) {
    // After the last colon find returns npos, which min turns into the length; at then passes it
    // and the loop ends. With "/bin:/usr/bin" (13 characters) at goes 0, 5, 14.
    const std::size_t end = std::min(all.find(':', at), all.size());
    if (access((all.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

void Ffmpeg(const std::string& args) {
  const std::string command = std::string(FFMPEG_BINARY) + " -nostdin -v error -y " + args;
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
}

// A one-colour 16000x16000 PNG, 775 KB, written a row at a time.
void WriteHugePng(const std::string& path) {
  const std::uint32_t w = 16000, h = 16000;
  std::vector<std::uint8_t> idat;
  z_stream z{};
  deflateInit(&z, 9);
  // A PNG row starts with a filter byte, left 0 here for no filtering, then three bytes a pixel:
  // 48001 in all. This one row serves for the whole picture.
  std::vector<std::uint8_t> row(1 + 3 * std::size_t{w});
  for (std::size_t x = 0; x < w; ++x) {
    row[1 + 3 * x] = 40;
    row[2 + 3 * x] = 120;
    row[3 + 3 * x] = 200;
  }
  std::vector<std::uint8_t> out(1 << 16);
  // One pass more than there are rows: at y == h there is no input, and Z_FINISH makes deflate
  // write out what it still holds.
  for (std::uint32_t y = 0; y <= h; ++y) {
    z.next_in = row.data();
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    // A full output buffer may mean that more is waiting, so deflate is called again until it
    // leaves room. Only the part up to next_out is kept.
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, y < h ? Z_NO_FLUSH : Z_FINISH);
      idat.insert(idat.end(), out.data(), z.next_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  // Appends x with its highest byte first, as PNG stores numbers: 16000 becomes 00 00 3E 80.
  const auto be = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
  };
  std::vector<std::uint8_t> file{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The length counts the data alone, but the checksum covers the type as well, which is why the
  // two are joined in body first.
  const auto chunk = [&](const char* type, const std::vector<std::uint8_t>& data) {
    be(file, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    be(file, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  std::vector<std::uint8_t> ihdr;
  be(ihdr, w);
  be(ihdr, h);
  // Eight bits a channel, RGB, and no interlacing. The RGB type has to agree with the three bytes
  // a pixel in row.
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", idat);
  chunk("IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(file.data(), 1, file.size(), f) != file.size())
    throw std::runtime_error("write");
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  // The rows asked for: every one without words.
  const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
  const auto wanted = [&](const std::string& row) {
    return words.empty() || std::any_of(words.begin(), words.end(),
                                        [&](const std::string& w) { return row.find(w) != row.npos; });
  };
  // The videos are made, and the film rows run, when any film row is asked for.
  bool films = false;
  for (const char* kind : {" [patterns]", " [natural]"})
    for (const char* row : {"film 640x360 H.264, all CPUs vs ffmpeg", "film 640x360 H.264, one CPU vs ffmpeg",
                            "film (classic), all CPUs vs ffmpeg", "film (classic), one CPU vs ffmpeg",
                            "threads of film --threads 1, peak"})
      films = films || wanted(row + std::string(kind));
  const bool memory = wanted("peak memory");
  char pattern[] = "/tmp/asctool-compare.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string asctool = ASCTOOL_BINARY;
  try {
    std::printf("making the media in %s\n", dir.c_str());
    // Two kinds of content: FFmpeg's test sources, and photographs with a
    // camera-like video (a slow zoom over a photograph, with a little noise),
    // where every cell changes every frame.
    const std::string photos = TEXTPIC_PHOTOS;
    std::vector<Kind> kinds{{"patterns", dir + "/patterns", {}}, {"natural", dir + "/natural", {}}};
    for (const Kind& k : kinds) fs::create_directories(k.dir + "/conv");
    const std::string& p = kinds[0].dir;
    Ffmpeg("-f lavfi -i mandelbrot=size=4000x3000 -frames:v 1 -q:v 2 " + p + "/big.jpg");
    Ffmpeg("-f lavfi -i testsrc=size=320x200 -frames:v 1 " + p + "/small.png");
    Ffmpeg("-f lavfi -i testsrc=size=320x200 -frames:v 1 -pix_fmt bgr24 -f image2 -c:v bmp " + p +
           "/conv/m16m");
    if (films)
      Ffmpeg("-f lavfi -i testsrc2=duration=10:size=640x360:rate=25 -c:v libx264 -pix_fmt yuv420p " + p +
             "/v.mp4");
    const std::string& n = kinds[1].dir;
    Ffmpeg("-i " + photos + "/astronaut.png -vf scale=4000:3000 -q:v 2 " + n + "/big.jpg");
    // The converter's job: the same pixels, square. Scaled to 320x200 the
    // photograph's pixels are 451:480 (ffmpeg says so in the PNG), which
    // asctool fits again with bars: a row of its own.
    Ffmpeg("-i " + photos + "/chelsea.png -vf scale=320:200,setsar=1 " + n + "/small.png");
    Ffmpeg("-i " + photos + "/chelsea.png -vf scale=320:200 " + n + "/aspect.png");
    Ffmpeg("-i " + photos + "/chelsea.png -vf scale=320:200 -pix_fmt bgr24 -f image2 -c:v bmp " + n +
           "/conv/m16m");
    if (films)
      Ffmpeg("-i " + photos +
             "/coffee.png -vf \"scale=2560:-2,zoompan=z='1+0.0016*on':x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2'"
             ":d=250:s=640x360:fps=25,noise=alls=6:allf=t\" -frames:v 250 -c:v libx264 -pix_fmt yuv420p " +
             n + "/v.mp4");
    for (const Kind& k : kinds)
      fs::copy_file(k.dir + "/conv/m16m", k.dir + "/conv/m16m.bmp");  // img2txt goes by the name
    if (memory) {
      Ffmpeg("-f lavfi -i testsrc2=duration=2:size=7680x4320:rate=25 -c:v mpeg4 -q:v 20 " + dir + "/8k.mkv");
      WriteHugePng(dir + "/huge.png");
      fs::create_directory(dir + "/huge");
      for (int i = 0; i < 15; ++i)
        fs::copy_file(dir + "/huge.png", dir + "/huge/" + std::to_string(i) + ".png");
    }

    std::printf(
        "\n%d interleaved runs each, medians; ratio = median of the pairwise ratios (wall, or\n"
        "processor time where it says cpu)\n",
        runs);
    std::printf("%-56s %9s %9s %9s %9s %8s\n", "A vs B", "A wall s", "B wall s", "A cpu s", "B cpu s", "A/B");
    // A row not asked for is NaN, and left out of the table.
    const auto line = [&](const std::string& what, const Command& a, const Command& b, bool cpu = false) {
      if (!wanted(what)) return std::nan("");
      const auto [m, ratio] = SideBySide(a, b, runs, cpu);
      std::printf("%-56s %9.4f %9.4f %9.4f %9.4f %8.3f\n", what.c_str(), m.first.wall, m.second.wall,
                  m.first.cpu, m.second.cpu, ratio);
      std::fflush(stdout);
      return ratio;
    };

    for (Kind& kind : kinds) {
      const std::string& d = kind.dir;
      const std::string tag = " [" + kind.name + "]";
      std::printf("\n%s\n", kind.name.c_str());
      if (Installed("img2txt"))
        kind.ratios.push_back(
            {"converter cpu vs img2txt (320x200)", 0.5,
             line("converter vs img2txt, cpu" + tag, Command{{CONVERTER_BINARY}, d + "/conv"},
                  Command{{"img2txt", "-W", "80", "-H", "50", "-f", "ansi", "m16m.bmp"}, d + "/conv"},
                  true)});
      const Command convertBig{{asctool, "convert", d + "/big.jpg", d + "/out.asc"}};
      const std::vector<std::pair<std::string, Command>> peers{
          {"img2txt", {{"img2txt", "-W", "80", "-H", "50", d + "/big.jpg"}}},
          {"timg", {{"timg", "-g80x50", d + "/big.jpg"}}},
          {"chafa", {{"chafa", "-s", "80x50", d + "/big.jpg"}}}};
      std::optional<std::pair<std::string, double>> fastest;
      for (const auto& [name, peer] : peers) {
        if (!Installed(name)) {
          std::printf("%-56s skipped: %s is not installed\n", ("convert 4000x3000 JPEG vs " + name).c_str(),
                      name.c_str());
          continue;
        }
        const double r = line("convert 4000x3000 JPEG vs " + name + tag, convertBig, peer);
        if (std::isnan(r)) continue;
        if (!fastest || r > fastest->second) fastest = {name, r};  // the largest ratio: the fastest peer
      }
      if (fastest) {
        std::printf("  against the fastest (%s): %.3fx (target <= 0.5)\n", fastest->first.c_str(),
                    fastest->second);
        kind.ratios.push_back({"convert 4000x3000 JPEG vs the fastest peer", 0.5, fastest->second});
        line("convert 4000x3000 JPEG (classic) vs " + fastest->first + tag,
             Command{{asctool, "convert", d + "/big.jpg", d + "/out.asc", "--look", "classic"}},
             peers[fastest->first == "img2txt" ? 0
                   : fastest->first == "timg"  ? 1
                                               : 2]
                 .second);
      }
      const Command converter{{CONVERTER_BINARY}, d + "/conv"};
      line("convert 320x200 PNG vs converter" + tag,
           Command{{asctool, "convert", d + "/small.png", d + "/out.asc"}}, converter);
      // The converter's own job: its look, not the fine one.
      kind.ratios.push_back(
          {"convert 320x200 PNG (classic) vs converter", 2,
           line("convert 320x200 PNG (classic) vs converter" + tag,
                Command{{asctool, "convert", d + "/small.png", d + "/out.asc", "--look", "classic"}},
                converter)});
      if (kind.name == "natural")
        line("convert 320x200 PNG of 451:480 pixels (classic) vs converter" + tag,
             Command{{asctool, "convert", d + "/aspect.png", d + "/out.asc", "--look", "classic"}},
             converter);
      // A fine frame on one core: the same picture, one CPU each, processor time.
      kind.ratios.push_back({"a fine frame on one core vs converter, cpu", 3.5,
                             line("convert 320x200 PNG, one CPU vs converter, cpu" + tag,
                                  Command{{asctool, "convert", d + "/small.png", d + "/out.asc"}, ".", 0},
                                  Command{{CONVERTER_BINARY}, d + "/conv", 0}, true)});
      const std::string video = d + "/v.mp4";
      const Command decode{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}};
      const Command decodeOne{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}, ".", 0};
      kind.ratios.push_back({"film 640x360 H.264 vs decoding, all CPUs", 1.2,
                             line("film 640x360 H.264, all CPUs vs ffmpeg" + tag,
                                  Command{{asctool, "film", video, d + "/film.asc"}}, decode)});
      kind.ratios.push_back({"film 640x360 H.264 vs decoding, one CPU", 3,
                             line("film 640x360 H.264, one CPU vs ffmpeg" + tag,
                                  Command{{asctool, "film", video, d + "/film.asc"}, ".", 0}, decodeOne)});
      // The same in the classic look, the converter's.
      line("film (classic), all CPUs vs ffmpeg" + tag,
           Command{{asctool, "film", video, d + "/film.asc", "--look", "classic"}}, decode);
      line("film (classic), one CPU vs ffmpeg" + tag,
           Command{{asctool, "film", video, d + "/film.asc", "--look", "classic"}, ".", 0}, decodeOne);
      if (!films) continue;
      kind.ratios.push_back(
          {"threads of film --threads 1 at their peak", 2,
           double(PeakThreads(Command{{asctool, "film", video, d + "/film.asc", "--threads", "1"}}))});
      std::printf("%-56s %9ld\n", ("threads of film --threads 1, peak" + tag).c_str(),
                  long(kind.ratios.back().value));

      std::printf("film frames per second by --threads%s:\n", tag.c_str());
      const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
      std::vector<long> counts;
      for (long t = 1; t < cpus; t *= 2) counts.push_back(t);
      counts.push_back(cpus);
      for (const long t : counts) {
        std::vector<double> walls;
        for (int i = 0; i < std::max(3, runs / 3); ++i)
          walls.push_back(
              RunOnce(Command{{asctool, "film", video, d + "/film.asc", "--threads", std::to_string(t)}})
                  .wall);
        std::printf("  --threads %-3ld %7.1f frames/s\n", t, 182 / Median(walls));
      }
    }

    std::printf("\n%-46s %7s %9s %9s %9s\n", "target", "", "patterns", "natural", "worse");
    for (std::size_t i = 0; i < kinds[0].ratios.size() && i < kinds[1].ratios.size(); ++i) {
      const Ratio& a = kinds[0].ratios[i];
      const Ratio& b = kinds[1].ratios[i];
      if (std::isnan(a.value) && std::isnan(b.value)) continue;
      const double worse = std::max(a.value, b.value);
      std::printf("%-46s <= %-4.4g %9.3f %9.3f %9.3f %s\n", a.what.c_str(), a.target, a.value, b.value, worse,
                  worse <= a.target ? "met" : "NOT met");
    }

    if (!memory) {
      fs::remove_all(dir);
      return 0;
    }
    std::printf("\npeak memory (one run each):\n");
    const auto peak = [&](const std::string& what, const Command& c) {
      const Sample s = RunOnce(c);
      std::printf("  %-48s %8.1f MB  %6.2f s\n", what.c_str(), static_cast<double>(s.peakKb) / 1024, s.wall);
    };
    peak("convert of a 16000x16000 one-colour PNG",
         Command{{asctool, "convert", dir + "/huge.png", dir + "/out.asc"}});
    peak("film of a folder of 15 such PNGs", Command{{asctool, "film", dir + "/huge", dir + "/film.asc"}});
    peak("film of 2 s of 7680x4320 video", Command{{asctool, "film", dir + "/8k.mkv", dir + "/film.asc"}});
    peak("convert of the 4000x3000 JPEG", Command{{asctool, "convert", n + "/big.jpg", n + "/out.asc"}});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "asctool_compare: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
