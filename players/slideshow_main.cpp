#include "slideshow.h"
#include "textscreen.h"

int main() {
  const int status = RunSlideshow();
  ReleaseScreen();
  return status;
}
