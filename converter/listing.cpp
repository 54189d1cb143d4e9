// SPDX-License-Identifier: GPL-2.0-or-later
#include "listing.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

#include "console.h"
#include "fileops.h"
#include "glyphs.h"
#include "runerror.h"
#include "textscreen.h"
#include "write_all.h"

namespace {

// Where the listing goes: the text screen when standard output is the
// terminal that shows it, otherwise standard output itself, gathered into
// one write (the lines are made in well under a millisecond).
class ListingOutput {
 public:
  explicit ListingOutput(bool onScreen) : onScreen_(onScreen) {}

  void Line(std::string_view text) {
    if (onScreen_) {
      ConsoleWrite(TextMemory, cursor_, text);
      PresentScreen();
    } else {
      std::memcpy(pending_ + used_, text.data(), text.size());
      used_ += text.size();
    }
  }

  void Flush() {
    const std::size_t size = used_;
    used_ = 0;
    const int error = WriteAll(STDOUT_FILENO, pending_, size);
    if (error == ENOSPC || error == EFBIG || error == EDQUOT)
      RunError(DosError::DiskWrite);  // fewer accepted
    if (error != 0) RunError(DosErrorFromErrno(error, ""));
  }

 private:
  bool onScreen_;
  ConsoleCursor cursor_;
  char pending_[sizeof ScanningLine + sizeof DoneLine + 256 * ListingLineBytes];
  std::size_t used_ = 0;
};

}  // namespace

void ScanCharset() {
  // The glyphs were measured when the program was built; the listing is
  // written line by line all the same, so that on the screen it scrolls.
  ListingOutput output(StandardOutputIsScreen());
  std::string_view listing = BuiltInListing();
  while (!listing.empty()) {
    const std::size_t end = listing.find('\n') + 1;
    output.Line(listing.substr(0, end));
    listing.remove_prefix(end);
  }
  output.Flush();
}
