#include "programWindow.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "inputPump.h"
#include "quitSignals.h"

volatile std::atomic<int> timerCounter(1);

std::atomic<bool> quitAll(false);

namespace {

// Turns readable when a callback has changed what the main loop must do;
// the loop's wait ends on it.
const int loopWaker = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

}  // namespace

// From the callbacks' threads: one write, which never blocks.
void wakeMainLoop() {
  const uint64_t one = 1;
  ssize_t written = write(loopWaker, &one, sizeof one);
  (void)written;
}

void timerCounterUpdater() {
  ++timerCounter;
  wakeMainLoop();
}

void quitAllProc() {
  quitAll = true;
  wakeMainLoop();
}

void waitForWork(int64_t deadlineNs) {
  const int descriptors[] = {quitSignalDescriptor(), loopWaker};
  waitForInput(deadlineNs, descriptors, 2);
  uint64_t wakes;
  ssize_t taken = read(loopWaker, &wakes, sizeof wakes);
  (void)taken;
}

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
