// scanlark: names every key pressed, in the spelling kit files use.

#include <allegro.h>

#include <atomic>
#include <cerrno>

#include "inputPump.h"
#include "keyStatesClass.h"

// Redraws owed to the window. The timer thread adds and the main loop takes,
// each as one atomic step, so no tick is lost when both touch it at once.
volatile std::atomic<int> timerCounter(1);

// Set once by the close button, read by the main loop on every pass.
std::atomic<bool> quitAll(false);

void timerCounterUpdater() { ++timerCounter; }

void quitAllProc() { quitAll = true; }

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;

  if (allegro_init() != 0) return 0;
  if (install_keyboard() < 0) return 0;

  int depth = desktop_color_depth();
  if (depth == 0) depth = 16;
  set_color_depth(depth);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 240, 0, 0) < 0) return 0;

  keepHeldKeysHeld();
  set_close_button_callback(quitAllProc);
  set_window_title("Scanlark");
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  BITMAP* cover = load_bitmap("cover.tga", NULL);
  if (!cover) cover = create_bitmap(SCREEN_W, SCREEN_H);

  while (true) {
    handlePendingInput();
    for (int i = 0; i < KEY_CODES; ++i) {
      // The message box is modal: the scan goes on once it is closed.
      if (keyStates[i]) allegro_message("The name of the key is:\n%s", keyNames[i].c_str());
    }
    while (timerCounter > 0) {
      blit(cover, screen, 0, 0, 0, 0, 320, 240);
      --timerCounter;
    }
    if (quitAll) break;
    rest(1);
  }

  destroy_bitmap(cover);
  return 0;
}
END_OF_MAIN()
