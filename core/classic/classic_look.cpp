// SPDX-License-Identifier: GPL-2.0-or-later
#include "classic_look.h"

#include "conversion.h"

namespace {

class Classic final : public Look {
 public:
  std::string_view Name() const override { return "classic"; }
  std::string_view Summary() const override { return "the converter's own frame"; }
  LookGrid Grid() const override { return LookGrid::Planes; }
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned,
                      const RowsReady*) const override {
    ScreenFrame screen = BlankFrame();
    ConvertPicture(*picture.planes, screen, nullptr, DistanceKernel::Best, area);
    return screen;
  }
  std::unique_ptr<LookFilm> StartFilm() const override;
};

// Nothing is shared: each frame is the picture's own.
class ClassicFilm final : public LookFilm {
 public:
  explicit ClassicFilm(const Classic& look) : look_(look) {}
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads,
                      const RowsReady* ready) override {
    return look_.Convert(picture, area, threads, ready);
  }

 private:
  const Classic& look_;
};

std::unique_ptr<LookFilm> Classic::StartFilm() const { return std::make_unique<ClassicFilm>(*this); }

}  // namespace

const Look& ClassicLook() {
  static const Classic look;
  return look;
}
