// scanlark: names every key pressed, in the spelling kit files use.

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dataDirectory.h"
#include "inputPump.h"
#include "keyStatesClass.h"
#include "programWindow.h"
#include "startUp.h"
#include "quitSignals.h"
#include "timerThread.h"
#include "promptCover.h"

static const char USAGE[] =
    "Usage: scanlark [--help | --version]\n"
    "Opens a window and names every key pressed in it, as a kit file of\n"
    "batterlark spells it. The window's close button ends it. See scanlark(6).\n";

int main(int argc, char* argv[]) {
  // Help and the version are answered before the library starts; any other
  // argument is a mistake, told before a window opens.
  if (argc > 1) {
    std::string arg = argv[1];
    if (argc == 2 && (arg == "--help" || arg == "-h")) {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (argc == 2 && arg == "--version") {
      std::printf("scanlark %s\n", BATTERLARK_VERSION);
      return 0;
    }
    std::fprintf(stderr, "scanlark: unknown argument %s (scanlark --help shows the usage)\n",
                 argv[argc > 2 && (arg == "--help" || arg == "-h" || arg == "--version") ? 2 : 1]);
    return 2;
  }

  holdQuitSignals();
  // The cover, wherever the program was started from; without one, a plain
  // picture that says what to do stands in.
  enterDataDirectory(runningProgram());
  if (!startLibrary() || !startKeyboard() || !startWindow("Scanlark")) return START_FAILED;
  keepHeldKeysHeld();
  skipIdleRoundTrips();
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  BITMAP* cover = coverOrPrompt();

  // The loop takes the X input on every pass.
  holdBackgroundThread();
  sleepTimerUntilDue();
  while (true) {
    handlePendingInput();
    for (int i = 0; i < KEY_CODES; ++i) {
      if (!keyStates[i]) continue;
      // The message box is modal: the scan goes on once it is closed, and
      // ends when a signal closed it.
      releaseBackgroundThread();
      messageUntilQuit("The name of the key is:\n" + keyNames[i]);
      holdBackgroundThread();
      if (quitSignal()) break;
    }
    redrawOwed(cover);
    if (quitAll || quitSignal()) break;
    // Nothing is due by the clock here but the redraw, whose timer wakes it.
    waitForWork(NOTHING_DUE);
  }
  releaseBackgroundThread();

  destroy_bitmap(cover);
  return quitStatus();
}
END_OF_MAIN()
