// make_fine_sums OUTPUT: writes SumGlyphs for the built-in font as straight
// C++: each sum that one glyph or more needs, added once, in the order
// fine_set_sums.h gives, with no adds of empty half rows.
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
    if (fresh) lines_.push_back("  const FinePixel " + at->second + " = " + a + " + " + b + ";\n");
    return at->second;
  }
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
  std::fprintf(out, "// Written by make_fine_sums from the built-in font.\n#include \"fine_set_sums.h\"\n\n");
  std::fprintf(out, "void SumGlyphs(const FineHalfSums& h, FineSetSums& out) {\n  const FinePixel zero{};\n");
  for (const std::string& line : adder.Lines()) std::fputs(line.c_str(), out);
  for (std::size_t g = 0; g < 256; g += 4)
    std::fprintf(out, "  out.Put(%zu, %s, %s, %s, %s);\n", g / 4, sum[g].c_str(), sum[g + 1].c_str(),
                 sum[g + 2].c_str(), sum[g + 3].c_str());
  std::fprintf(out, "}\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
