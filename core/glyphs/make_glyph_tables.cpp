// SPDX-License-Identifier: GPL-2.0-or-later
// make_glyph_tables OUTPUT: writes the built-in font's glyph table, its
// candidate vectors and its listing as C++ definitions, every float as its
// exact bits, for builtin_glyph_tables.h.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "font8x8.h"
#include "glyphs.h"
#include "matcher.h"

namespace {

void Floats(std::FILE* out, const float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    std::fprintf(out, "std::bit_cast<float>(0x%08Xu),%s", std::bit_cast<std::uint32_t>(values[i]),
                 i % 4 == 3 ? "\n" : " ");
}

void Doubles(std::FILE* out, const double* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    std::fprintf(out, "std::bit_cast<double>(0x%016llXull),%s",
                 static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(values[i])),
                 i % 3 == 2 ? "\n" : " ");
}

void Bytes(std::FILE* out, const std::uint8_t* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) std::fprintf(out, "%u,%s", values[i], i % 24 == 23 ? "\n" : " ");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_glyph_tables OUTPUT\n");
    return 2;
  }
  GlyphTable table;
  MeasureGlyphs(RomFont8x8, table);
  CandidateVectors candidates;
  MakeCandidateVectors(table, candidates);
  const std::string listing = GlyphListing(table);

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Written by make_glyph_tables from the built-in font.\n");
  std::fprintf(out, "#include <bit>\n\n#include \"builtin_glyph_tables.h\"\n\n");
  std::fprintf(out, "constinit const GlyphTable BuiltInGlyphTable = {\n{{\n");
  Bytes(out, table.density.data(), table.density.size());
  std::fprintf(out, "}},\n{{\n");
  for (const auto& feature : table.feature) {
    std::fprintf(out, "{{\n");
    Floats(out, feature.data(), feature.size());
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out, "}}};\n\nconstinit const CandidateVectors BuiltInCandidates = {\n{{\n");
  for (const auto& g : candidates.g) {
    std::fprintf(out, "{{\n");
    Doubles(out, g.data(), g.size());
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out, "}},\n{{\n");
  for (const auto& n : candidates.narrow) {
    std::fprintf(out, "{{\n");
    Floats(out, n.data(), n.size());
    std::fprintf(out, "}},\n");
  }
  std::fprintf(out, "}},\n{{\n");
  Bytes(out, candidates.density.data(), candidates.density.size());
  std::fprintf(out, "}}};\n\nconst char BuiltInListingBytes[] = {\n");
  for (std::size_t i = 0; i < listing.size(); ++i)
    std::fprintf(out, "%d,%s", static_cast<signed char>(listing[i]), i % 24 == 23 ? "\n" : " ");
  std::fprintf(out, "};\nconst std::size_t BuiltInListingSize = %zu;\n", listing.size());
  return std::fclose(out) == 0 ? 0 : 1;
}
