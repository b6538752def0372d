#include "promptCover.h"


const char PROMPT_TEXT[] = "Press a key to see its name";

int promptBackground() { return makecol(24, 28, 40); }

int promptInk() { return makecol(235, 235, 235); }

BITMAP* promptCover(int width, int height) {
  BITMAP* cover = create_bitmap(width, height);
  if (!cover) return nullptr;
  // A new bitmap holds whatever the memory held before: it is painted whole.
  clear_to_color(cover, promptBackground());
  textout_centre_ex(cover, font, PROMPT_TEXT, width / 2, (height - text_height(font)) / 2, promptInk(), -1);
  return cover;
}

BITMAP* coverOrPrompt() {
  BITMAP* cover = load_bitmap("cover.tga", NULL);
  return cover ? cover : promptCover(SCREEN_W, SCREEN_H);
}
