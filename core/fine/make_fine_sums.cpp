// SPDX-License-Identifier: GPL-2.0-or-later
// make_fine_sums OUTPUT: writes SumGlyphs (and SumGlyphsPair, the same for
// two cells at once) for the built-in font as straight C++: each sum that
// one glyph or more needs, added once, in the order fine_set_sums.h gives,
// with no adds of empty half rows.
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fine_glyphs.h"
#include "font8x8.h"

namespace {

// The values are named as the written code names them: "zero", a half
// row's entry, or an earlier sum.
class Adder {
 public:
  std::string Add(const std::string& a, const std::string& b) {
    if (a == "zero") return b;
    if (b == "zero") return a;
    auto [at, fresh] = made_.try_emplace({a, b}, "s" + std::to_string(made_.size()));
    if (fresh) lines_.push_back(at->second + " = " + a + " + " + b + ";\n");
    return at->second;
  }
  // Each as "name = a + b;".
  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  std::map<std::pair<std::string, std::string>, std::string> made_;
  std::vector<std::string> lines_;
};

std::string Entry(int half, int mask) {
  return mask == 0 ? "zero" : "h[" + std::to_string(half) + "][" + std::to_string(mask) + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fine_sums OUTPUT\n");
    return 2;
  }
  const DistinctGlyphs glyphs = DistinctGlyphsOf(RomFont8x8);
  Adder adder;
  std::array<std::string, 256> sum;
  for (int g = 0; g < glyphs.count; ++g) {
    const auto& rows = glyphs.rows[std::size_t(g)];
    std::array<std::string, 4> part;
    for (int j = 0; j < 4; ++j) {
      std::string value = "zero";
      for (int h = j; h < 16; h += 4)
        value = adder.Add(value, Entry(h, (rows[std::size_t(h / 2)] >> (h % 2 == 0 ? 4 : 0)) & 15));
      part[std::size_t(j)] = value;
    }
    sum[std::size_t(g)] = adder.Add(adder.Add(part[0], part[1]), adder.Add(part[2], part[3]));
  }
  for (int g = glyphs.count; g < 256; ++g) sum[std::size_t(g)] = sum[0];

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Written by make_fine_sums from the built-in font.\n#include \"fine_set_sums.h\"\n");
  const auto body = [&](const char* type, const char* put) {
    std::fprintf(out, "  const %s zero{};\n", type);
    for (const std::string& line : adder.Lines()) std::fprintf(out, "  const %s %s", type, line.c_str());
    for (std::size_t g = 0; g < 256; g += 4)
      std::fprintf(out, "  %s%zu, %s, %s, %s, %s);\n", put, g / 4, sum[g].c_str(), sum[g + 1].c_str(),
                   sum[g + 2].c_str(), sum[g + 3].c_str());
  };
  std::fprintf(out, "\nvoid SumGlyphs(const FineHalfSums& h, FineSetSums& out) {\n");
  body("FinePixel", "out.Put(");
  std::fprintf(out, "}\n\n#if defined(__x86_64__) && defined(__GNUC__)\n");
  std::fprintf(out,
               "[[gnu::target(\"avx2\")]] void SumGlyphsPair(const FineHalfSumsPair& h, FineSetSums& low, "
               "FineSetSums& high) {\n");
  body("FinePixelPair", "PutPair(low, high, ");
  std::fprintf(out, "}\n#endif\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
