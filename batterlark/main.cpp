// batterlark: plays the bank's percussion samples from the computer keyboard
// as the kit file kits/default.ini binds them.

#include <allegro.h>

#include <cerrno>

#include "Sound.h"
#include "alsaStreamDriver.h"
#include "drumkit.h"
#include "inputPump.h"
#include "keyStatesClass.h"
#include "programWindow.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;

  if (allegro_init() != 0) return 0;
  if (install_keyboard() < 0) return 0;
  registerAlsaStreamDriver();
  if (install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, NULL) < 0) return 0;

  if (!openWindow("Batterlark")) return 0;
  keepHeldKeysHeld();
  // Keep playing and keeping time while another window has the focus.
  set_display_switch_mode(SWITCH_BACKGROUND);
  // Started only now, so that the first tick finds a window to draw on.
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  BITMAP* cover = loadCover();

  Sound sounds[SOUNDS];
  loadSoundBank(sounds);

  // The array lives until the process ends.
  int instruments = 0;
  instrument* instr = loadDrumkit("kits/default.ini", instruments, sounds);

  int keys[KEY_CODES];
  while (true) {
    handlePendingInput();
    if (keyStates[KEY_ESC]) {
      allegro_message("You LOSE.\nGood Day, Sir!");
      break;
    }
    for (int k = 0; k < KEY_CODES; ++k) keys[k] = keyStates[k];
    redrawOwed(cover);
    if (quitAll) break;
    if (instr) processInstruments(instr, instruments, keys, millisecondClock());
    rest(1);
  }

  destroy_bitmap(cover);
  // The bank goes when main returns: its slots are destroyed last to first.
  return 0;
}
END_OF_MAIN()
