// scanlark: names every key pressed, in the spelling kit files use.

#include <allegro.h>

#include <cerrno>

#include "inputPump.h"
#include "keyStatesClass.h"
#include "programWindow.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;

  if (allegro_init() != 0) return 0;
  if (install_keyboard() < 0) return 0;

  if (!openWindow("Scanlark")) return 0;
  keepHeldKeysHeld();
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  BITMAP* cover = loadCover();

  while (true) {
    handlePendingInput();
    for (int i = 0; i < KEY_CODES; ++i) {
      // The message box is modal: the scan goes on once it is closed.
      if (keyStates[i]) allegro_message("The name of the key is:\n%s", keyNames[i].c_str());
    }
    redrawOwed(cover);
    if (quitAll) break;
    rest(1);
  }

  destroy_bitmap(cover);
  return 0;
}
END_OF_MAIN()
