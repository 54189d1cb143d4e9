// asctool side by side with its yardsticks, whole processes: a 4000x3000
// JPEG against img2txt, timg and chafa (those installed); a 320x200 PNG
// against the converter's whole run; a film against FFmpeg decoding the
// same video alone, on every CPU and on one, in the default look and the
// classic one; and peak memory for the pictures and videos that used to
// cost gigabytes. Runs are interleaved (A B A B ...) and the medians
// compared, so a drifting machine moves both.
//
//   asctool_compare [RUNS]   (default 9)
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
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

struct Medians {
  double wall, cpu, peakMb;
};

// Runs a and b in turn; the medians of each, and the median of the
// pairwise wall ratios a/b.
std::pair<std::pair<Medians, Medians>, double> SideBySide(const Command& a, const Command& b, int runs) {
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
    // Each ratio is taken within a pair of neighbouring runs, so a slow spell that doubles both
    // cancels out. The median of these can differ from the ratio of the medians: walls 1, 2, 3
    // against 3, 1, 2 give ratios 0.33, 2, 1.5 and so 1.5, while the medians are equal.
    ratio.push_back(x.wall / y.wall);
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
  // atoi gives 0 for text that isn't a number, which is raised to 1, so Median gets at least one
  // value.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  char pattern[] = "/tmp/asctool-compare.XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string dir = pattern;
  const std::string asctool = ASCTOOL_BINARY;
  try {
    std::printf("making the media in %s\n", dir.c_str());
    Ffmpeg("-f lavfi -i mandelbrot=size=4000x3000 -frames:v 1 -q:v 2 " + dir + "/big.jpg");
    Ffmpeg("-f lavfi -i testsrc=size=320x200 -frames:v 1 " + dir + "/small.png");
    fs::create_directory(dir + "/conv");
    // The name m16m has no extension to tell ffmpeg the format, so the muxer and the codec are
    // both named. The file gets its own folder because the converter is started there without
    // arguments.
    Ffmpeg("-f lavfi -i testsrc=size=320x200 -frames:v 1 -pix_fmt bgr24 -f image2 -c:v bmp " + dir +
           "/conv/m16m");
    Ffmpeg("-f lavfi -i testsrc2=duration=10:size=640x360:rate=25 -c:v libx264 -pix_fmt yuv420p " + dir +
           "/v.mp4");
    Ffmpeg("-f lavfi -i testsrc2=duration=2:size=7680x4320:rate=25 -c:v mpeg4 -q:v 20 " + dir + "/8k.mkv");
    WriteHugePng(dir + "/huge.png");
    fs::create_directory(dir + "/huge");
    for (int i = 0; i < 15; ++i)
      fs::copy_file(dir + "/huge.png", dir + "/huge/" + std::to_string(i) + ".png");

    std::printf("\n%d interleaved runs each, medians; ratio = median of the pairwise wall ratios\n", runs);
    std::printf("%-44s %9s %9s %9s %9s %8s\n", "A vs B", "A wall s", "B wall s", "A cpu s", "B cpu s",
                "A/B wall");
    // Measures a against b, prints one row of the table and returns the wall ratio; below 1 means
    // a was faster.
    const auto line = [&](const std::string& what, const Command& a, const Command& b) {
      const auto [m, ratio] = SideBySide(a, b, runs);
      std::printf("%-44s %9.4f %9.4f %9.4f %9.4f %8.3f\n", what.c_str(), m.first.wall, m.second.wall,
                  m.first.cpu, m.second.cpu, ratio);
      std::fflush(stdout);
      return ratio;
    };

    const Command convertBig{{asctool, "convert", dir + "/big.jpg", dir + "/out.asc"}};
    // The order matters: the classic comparison below picks a peer by its index here, 0, 1 or 2.
    const std::vector<std::pair<std::string, Command>> peers{
        {"img2txt", {{"img2txt", "-W", "80", "-H", "50", dir + "/big.jpg"}}},
        {"timg", {{"timg", "-g80x50", dir + "/big.jpg"}}},
        {"chafa", {{"chafa", "-s", "80x50", dir + "/big.jpg"}}}};
    std::optional<std::pair<std::string, double>> fastest;
    for (const auto& [name, peer] : peers) {
      if (!Installed(name)) {
        std::printf("%-44s skipped: %s is not installed\n", ("convert 4000x3000 JPEG vs " + name).c_str(),
                    name.c_str());
        continue;
      }
      const double r = line("convert 4000x3000 JPEG vs " + name, convertBig, peer);
      if (!fastest || r > fastest->second) fastest = {name, r};  // the largest ratio: the fastest peer
    }
    // Stays empty when none of the peers is installed, and then both the target line and the
    // classic comparison are left out.
    if (fastest) {
      std::printf("  against the fastest (%s): %.3fx (target <= 0.5)\n", fastest->first.c_str(),
                  fastest->second);
      line("convert 4000x3000 JPEG (classic) vs " + fastest->first,
           Command{{asctool, "convert", dir + "/big.jpg", dir + "/out.asc", "--look", "classic"}},
           peers[fastest->first == "img2txt" ? 0
                 : fastest->first == "timg"  ? 1
                                             : 2]
               .second);
    }

    // The converter's own job: its look, not the fine one.
    line("convert 320x200 PNG (classic) vs converter",
         Command{{asctool, "convert", dir + "/small.png", dir + "/out.asc", "--look", "classic"}},
         Command{{CONVERTER_BINARY}, dir + "/conv"});
    const std::string video = dir + "/v.mp4";
    // The null output makes ffmpeg decode the video and throw the frames away, so B is the cost of
    // decoding without any film.
    line("film 640x360 H.264, all CPUs vs ffmpeg", Command{{asctool, "film", video, dir + "/film.asc"}},
         Command{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}});
    // Both sides are pinned to CPU 0, so neither gains from running threads in parallel.
    line("film 640x360 H.264, one CPU vs ffmpeg",
         Command{{asctool, "film", video, dir + "/film.asc"}, ".", 0},
         Command{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}, ".", 0});
    // The same in the classic look, the converter's.
    line("film (classic), all CPUs vs ffmpeg",
         Command{{asctool, "film", video, dir + "/film.asc", "--look", "classic"}},
         Command{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}});
    line("film (classic), one CPU vs ffmpeg",
         Command{{asctool, "film", video, dir + "/film.asc", "--look", "classic"}, ".", 0},
         Command{{FFMPEG_BINARY, "-v", "error", "-i", video, "-f", "null", "-"}, ".", 0});

    std::printf("\nfilm frames per second by --threads:\n");
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    std::vector<long> counts;
    // Powers of two below the number of CPUs, then that number itself: 8 gives 1, 2, 4, 8 and 6
    // gives 1, 2, 4, 6. The strict comparison keeps the last from appearing twice.
    for (long t = 1; t < cpus; t *= 2) counts.push_back(t);
    counts.push_back(cpus);
    for (const long t : counts) {
      std::vector<double> walls;
      // A third of the runs, but no fewer than three: 9 gives 3 and 30 gives 10.
      for (int i = 0; i < std::max(3, runs / 3); ++i)
        walls.push_back(
            RunOnce(Command{{asctool, "film", video, dir + "/film.asc", "--threads", std::to_string(t)}})
                .wall);
      // The rate is the fixed number 182 over the median wall time, so 0.5 s prints 364.0; no
      // count is read back from the run.
      std::printf("  --threads %-3ld %7.1f frames/s\n", t, 182 / Median(walls));
    }

    std::printf("\npeak memory (one run each):\n");
    // A single run with no warm-up and no median, so the time beside the peak is only a rough
    // figure.
    const auto peak = [&](const std::string& what, const Command& c) {
      const Sample s = RunOnce(c);
      std::printf("  %-48s %8.1f MB  %6.2f s\n", what.c_str(), static_cast<double>(s.peakKb) / 1024, s.wall);
    };
    peak("convert of a 16000x16000 one-colour PNG",
         Command{{asctool, "convert", dir + "/huge.png", dir + "/out.asc"}});
    peak("film of a folder of 15 such PNGs", Command{{asctool, "film", dir + "/huge", dir + "/film.asc"}});
    peak("film of 2 s of 7680x4320 video", Command{{asctool, "film", dir + "/8k.mkv", dir + "/film.asc"}});
    peak("convert of the 4000x3000 JPEG", convertBig);
  } catch (const std::exception& e) {
    // A failed command or write ends the whole comparison here; the rows already printed stay, and
    // the media folder is removed as on success.
    std::fprintf(stderr, "asctool_compare: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
