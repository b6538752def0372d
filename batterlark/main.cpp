// batterlark: plays the bank's percussion samples from the computer keyboard
// as the kit file kits/default.ini binds them.

#include <allegro.h>

#include <atomic>
#include <cerrno>

#include "Sound.h"
#include "alsaStreamDriver.h"
#include "drumkit.h"
#include "inputPump.h"
#include "keyStatesClass.h"

// Redraws owed to the window. The timer thread adds and the main loop takes,
// each as one atomic step, so no tick is lost when both touch it at once.
volatile std::atomic<int> timerCounter(1);

// Set once by the close button, read by the main loop on every pass.
std::atomic<bool> quitAll(false);

void timerCounterUpdater() { ++timerCounter; }

void quitAllProc() { quitAll = true; }

static void redrawOwed(BITMAP* cover) {
  while (timerCounter > 0) {
    blit(cover, screen, 0, 0, 0, 0, 320, 240);
    --timerCounter;
  }
}

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;

  if (allegro_init() != 0) return 0;
  if (install_keyboard() < 0) return 0;
  registerAlsaStreamDriver();
  if (install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, NULL) < 0) return 0;

  int depth = desktop_color_depth();
  if (depth == 0) depth = 16;
  set_color_depth(depth);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, 320, 240, 0, 0) < 0) return 0;

  keepHeldKeysHeld();
  set_close_button_callback(quitAllProc);
  set_window_title("Batterlark");
  // Keep playing and keeping time while another window has the focus.
  set_display_switch_mode(SWITCH_BACKGROUND);
  // Started only now, so that the first tick finds a window to draw on.
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  BITMAP* cover = load_bitmap("cover.tga", NULL);
  if (!cover) cover = create_bitmap(SCREEN_W, SCREEN_H);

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
