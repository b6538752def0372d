// makecover: draws the cover picture from a kit file, so that the picture in
// the window always shows the key map of the kit that ships with it.
//
//   makecover <kit.ini> <cover.tga>

#include <allegro.h>

#include <cerrno>
#include <cstdio>

#include "Sound.h"
#include "coverArt.h"
#include "drumkit.h"
#include "iniReader.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: makecover <kit.ini> <cover.tga>\n");
    return 2;
  }
  // No display is needed to draw into memory and save a picture.
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) return 1;
  // 24 bits: a TGA without an alpha channel, which every viewer shows alike.
  set_color_depth(24);

  iniReader kit;
  if (!kit.load(argv[1])) {
    std::fprintf(stderr, "makecover: cannot read %s\n", argv[1]);
    return 1;
  }

  // The kit as the drum program itself reads it.
  static Sound sounds[SOUNDS];
  int instruments = 0;
  instrument* instr = loadDrumkit(argv[1], instruments, sounds);
  BITMAP* cover = create_bitmap(COVER_WIDTH, COVER_HEIGHT);
  int hidden = drawCover(cover, kit.getValue("name", ""), instr, instruments);
  delete[] instr;
  if (hidden > 0) std::fprintf(stderr, "makecover: %d bindings do not fit on the cover\n", hidden);

  int saved = save_bitmap(argv[2], cover, NULL);
  destroy_bitmap(cover);
  if (saved != 0) {
    std::fprintf(stderr, "makecover: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
END_OF_MAIN()
