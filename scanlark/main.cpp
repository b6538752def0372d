// scanlark: names every key pressed, in the spelling kit files use, and
// every MIDI note and controller that arrives.

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "alsaSequencerInput.h"
#include "dataDirectory.h"
#include "inputPump.h"
#include "keyStatesClass.h"
#include "midiListener.h"
#include "midiNames.h"
#include "programWindow.h"
#include "startUp.h"
#include "quitSignals.h"
#include "timerThread.h"
#include "promptCover.h"

static const char USAGE[] =
    "Usage: scanlark [--help | --version]\n"
    "Opens a window and names every key pressed in it, as a kit file of\n"
    "batterlark spells it. The window's close button ends it. See scanlark(6).\n";

// The latest MIDI message's name, set on the MIDI thread, shown by the loop.
static std::mutex heardLock;
static std::string heardLine;

static void nameMessage(const MidiMessage& m) {
  std::string name = midiMessageName(m.bytes, m.size);
  if (name.empty()) return;
  const std::lock_guard<std::mutex> hold(heardLock);
  heardLine = std::move(name);
}

// The cover with the latest MIDI line along its foot, into shown and the
// window, when a new line came.
static void showHeard(BITMAP* cover, BITMAP* shown, std::string& lastShown) {
  std::string line;
  {
    const std::lock_guard<std::mutex> hold(heardLock);
    line = heardLine;
  }
  if (line == lastShown) return;
  lastShown = line;
  blit(cover, shown, 0, 0, 0, 0, cover->w, cover->h);
  const int y = shown->h - text_height(font) - 4;
  rectfill(shown, 0, y - 2, shown->w - 1, shown->h - 1, makecol(0, 0, 0));
  textout_ex(shown, font, line.c_str(), 4, y, makecol(255, 255, 255), -1);
  blit(shown, screen, 0, 0, 0, 0, shown->w, shown->h);
}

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
  BITMAP* shown = create_bitmap(cover->w, cover->h);
  blit(cover, shown, 0, 0, 0, 0, cover->w, cover->h);
  std::string lastShown;
  // Pads and e-drums are named too, through the ALSA sequencer (client
  // "Scanlark"); without a sequencer the keys are named as ever.
  std::string why;
  std::unique_ptr<MidiListener> pads;
  if (startSequencerInput("Scanlark", 0, why)) pads = std::make_unique<MidiListener>(nameMessage, wakeMainLoop);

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
    showHeard(cover, shown, lastShown);
    redrawOwed(shown);
    if (quitAll || quitSignal()) break;
    // Nothing is due by the clock here but the redraw, whose timer wakes it.
    waitForWork(NOTHING_DUE);
  }
  releaseBackgroundThread();

  pads.reset();
  stopSequencerInput();
  destroy_bitmap(shown);
  destroy_bitmap(cover);
  return quitStatus();
}
END_OF_MAIN()
