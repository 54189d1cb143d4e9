// SPDX-License-Identifier: GPL-2.0-or-later
// The fine look as the registry offers it.
#include "fine_look.h"

namespace {

class Fine final : public Look {
 public:
  std::string_view Name() const override { return "fine"; }
  std::string_view Summary() const override {
    return "every cell over all characters and colour pairs at 640x400";
  }
  LookGrid Grid() const override { return LookGrid::Screen; }
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads,
                      const RowsReady* ready) const override {
    return ConvertFine(*picture.screen, {}, area, threads, nullptr, ready);
  }
  std::unique_ptr<LookFilm> StartFilm() const override;
};

// A cell keeps what it showed while that stays nearly as good; its costs
// are measured again once its pixels have moved further than the film's
// memory counts as near, not at every grain of noise.
class FineRule final : public FrameRule {
 public:
  ScreenFrame Next(const LookPicture& picture, const ScreenFrame& fresh, int top, int bottom) override {
    return film_.Next(*picture.screen, fresh, top, bottom);
  }
  void Reset() override { film_.Reset(); }

 private:
  FineFilm film_{FineFilm::Margin{.still = FineTrail::Near{}.pixels}};
};

// The film's frames share the memory of each cell's last search: exact
// for frames that come in any order, near for those taken in turn.
class FineFilmShared final : public LookFilm {
 public:
  ScreenFrame Convert(const LookPicture& picture, const CellArea& area, unsigned threads,
                      const RowsReady* ready) override {
    return ConvertFine(*picture.screen, {}, area, threads, &memory_, ready);
  }
  ScreenFrame ConvertInTurn(std::uint64_t index, const LookPicture& picture, const CellArea& area,
                            unsigned threads, const RowsReady* ready) override {
    return trail_.Convert(index, *picture.screen, area, threads, ready);
  }
  void Skip(std::uint64_t index) override { trail_.Skip(index); }
  std::unique_ptr<FrameRule> NewRule() const override { return std::make_unique<FineRule>(); }

 private:
  FineMemory memory_;
  FineTrail trail_;
};

std::unique_ptr<LookFilm> Fine::StartFilm() const { return std::make_unique<FineFilmShared>(); }

}  // namespace

const Look& FineLook() {
  static const Fine look;
  return look;
}
