// coverline: one auto-play line of the cover as the cover's own drawing code
// writes it, as a binary PPM on stdout (the cover's width, one line high), so
// that a test can look for a text it expects in the window.
//
//   coverline TEXT

#include <allegro.h>

#include <cerrno>
#include <cstdio>

#include "coverArt.h"

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: coverline TEXT\n");
    return 2;
  }
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  set_color_depth(24);
  BITMAP* line = create_bitmap(COVER_WIDTH, COVER_LINE_HEIGHT);
  if (!line) return 1;
  drawCoverLine(line, 0, argv[1], coverBackground());
  std::printf("P6\n%d %d\n255\n", COVER_WIDTH, COVER_LINE_HEIGHT);
  for (int y = 0; y < COVER_LINE_HEIGHT; ++y) {
    for (int x = 0; x < COVER_WIDTH; ++x) {
      int pixel = getpixel(line, x, y);
      std::putchar(getr(pixel));
      std::putchar(getg(pixel));
      std::putchar(getb(pixel));
    }
  }
  destroy_bitmap(line);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
END_OF_MAIN()
