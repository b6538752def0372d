#include "programWindow.h"

volatile std::atomic<int> timerCounter(1);

std::atomic<bool> quitAll(false);

void timerCounterUpdater() { ++timerCounter; }

void quitAllProc() { quitAll = true; }

bool openWindow(const char* title) {
  int depth = desktop_color_depth();
  if (depth == 0) depth = 16;
  set_color_depth(depth);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 240, 0, 0) < 0) return false;
  set_close_button_callback(quitAllProc);
  set_window_title(title);
  return true;
}

BITMAP* loadCover() {
  BITMAP* cover = load_bitmap("cover.tga", NULL);
  if (!cover) cover = create_bitmap(SCREEN_W, SCREEN_H);
  return cover;
}

void redrawOwed(BITMAP* cover) {
  while (timerCounter > 0) {
    blit(cover, screen, 0, 0, 0, 0, 320, 240);
    --timerCounter;
  }
}
