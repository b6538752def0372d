// batterlark: plays the bank's percussion samples from the computer keyboard
// as a kit file binds them (kits/default.ini unless another is named).

#include <allegro.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Sound.h"
#include "alsaStreamDriver.h"
#include "commandLine.h"
#include "coverArt.h"
#include "dataDirectory.h"
#include "driverMessages.h"
#include "drumkit.h"
#include "hydrogenKit.h"
#include "inputPump.h"
#include "jackDriver.h"
#include "keyStatesClass.h"
#include "kitWarnings.h"
#include "liveCover.h"
#include "mainLoopPriority.h"
#include "midiInput.h"
#include "midiTake.h"
#include "mixerDriver.h"
#include "percussionNotes.h"
#include "pipewireDriver.h"
#include "programWindow.h"
#include "quitSignals.h"
#include "recorder.h"
#include "soundDiagnostics.h"
#include "startUp.h"
#include "takeFile.h"
#include "timerThread.h"

// Where the hits go: the MIDI take, while one is written, and the window's
// picture (MIDI hits by way of the MIDI input, as they are reported on its
// thread). Where the mixed sound goes: the recording, while one is made.
static MidiTake* midiOut = nullptr;
static liveCover* liveView = nullptr;
static midiInput* midiIn = nullptr;
static WavRecorder* wavOut = nullptr;

static void tellHit(const instrument& r, int volume, int velocity, int when, int voice) {
  if (midiOut) midiOut->hit(r.note, velocity > 0 ? velocity : velocityOf(volume), when, voice);
  if (velocity > 0 && midiIn) midiIn->heard(r, when);
  if (velocity == 0 && liveView) liveView->hit(r, when);
}

// The time line both takes keep: the mix's frames, counted before each block
// goes into the recording, so that a MIDI note sits on its sound.
// It reads voice positions on the mixing thread, under the mixer's lock
// (mixerLock.h), which the tap holds.
static TakeClock takeTime(voice_get_position);

static void blockToTakes(const int16_t* samples, unsigned long frames) {
  takeTime.blockMixed(frames);
  if (wavOut) wavOut->add(samples, frames);
}

// The take files this run made: a start that fails before anything was
// played takes them back, so that the next try does not find them there.
static std::vector<std::string> takesMade;

// Opens a take's file before any window, so that a file that cannot be
// written ends the start as a kit that cannot be read does.
static int openTake(const std::string& file, bool force) {
  std::string reason;
  bool created = false;
  const std::string path = fromStartDirectory(file);
  int fd = openTakeFile(path, force, reason, created);
  if (fd < 0) std::fprintf(stderr, "batterlark: cannot write %s: %s\n", file.c_str(), reason.c_str());
  if (created) takesMade.push_back(path);
  return fd;
}

// A start that failed once the take files were made (no display, keyboard,
// sound or window), its reason printed: the files it made go.
static int failedStart() {
  for (const std::string& path : takesMade) unlink(path.c_str());
  return START_FAILED;
}

// Our drivers first, then the library's own; where no device answers, the
// mix goes on by the clock, and one line says what was looked for. The
// sound libraries' own lines stay quiet.
static bool startSound() {
  quietAlsaLibrary();
  forgetMissingDevices();
  registerAlsaStreamDriver();
  registerPipewireDriver();
  registerJackDriver();
  Sound::reserveVoices();
  if (install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, NULL) < 0) {
    tellStartFailure(std::string("cannot start the sound: ") +
                     (*allegro_error ? allegro_error : "no driver answered"));
    return false;
  }
  const std::string missing = missingDevices();
  if (digi_card == DIGI_CLOCK_STREAM && !missing.empty())
    std::fprintf(stderr, "batterlark: no sound device (%s); playing silently\n", missing.c_str());
  return true;
}

// How much of the ring of the last hits a recording keeps after the program
// is asked to stop.
static const int RING_OUT_MS = 2000;

// A recording ends after the mixing thread that feeds it, on every way out of
// the main function, with what the voices still play mixed in at once.
struct EndRecording {
  void operator()(WavRecorder* recorder) const {
    ringOutIntoTap(RING_OUT_MS);
    remove_sound();
    setMixedBlockTap(nullptr);
    delete recorder;
  }
};
using Recording = std::unique_ptr<WavRecorder, EndRecording>;

// The rate a take's header names before a driver gives the real one: the
// library's default.
static const unsigned UNKNOWN_RATE = 44100;

// Starts both takes at one moment: the first block our ALSA or JACK driver
// mixes from now on is the recording's first frame and the MIDI take's time
// 0. Any other driver gives no mix to record, which is reported, and the file is
// left an empty recording; the MIDI take then keeps the clock's time.
static Recording startRecording(int fd, const std::string& file, MidiTake* midi) {
  unsigned rate = mixedBlockRate();
  if (rate == 0 && fd >= 0) {
    std::fprintf(stderr,
                 "batterlark: not recording %s: the sound driver in use (%s) gives no mix to record\n",
                 file.c_str(), digi_driver->name);
  }
  Recording recorder(fd >= 0 ? new WavRecorder(fd, file, rate ? rate : UNKNOWN_RATE) : nullptr);
  if (rate != 0) takeTime.begin(rate);
  if (midi) midi->begin(rate != 0 ? &takeTime : nullptr);
  if (rate != 0 && (recorder || midi)) {
    wavOut = recorder.get();
    setMixedBlockTap(blockToTakes);
  }
  return recorder;
}

// The next moment the main loop has something to do without a key: a beat,
// a choked voice to let go, a frame of the window.
static int64_t nextDueNs(const instrument* instr, int instruments, const liveCover* live) {
  const int now = millisecondClock();
  int due = 0;
  bool any = nextPlaybackDue(instr, instruments, now, due);
  int frameAt = 0;
  if (live && live->nextFrameAt(now, frameAt) && (!any || clockDiff(frameAt, due) < 0)) {
    due = frameAt;
    any = true;
  }
  return any ? clockTimeNs(due) : NOTHING_DUE;
}

// The answers that need no window: help, the version, the sound and kit
// lists, a usage fault. Gives the exit status, or PLAY for a start that
// goes on to play.
static const int PLAY = -1;
static int answerWithoutWindow(const commandLine& line) {
  switch (line.what) {
    case commandLine::HELP:
      printHelp(stdout);
      return 0;
    case commandLine::VERSION:
      std::printf("batterlark %s\n", BATTERLARK_VERSION);
      return 0;
    case commandLine::LIST_SOUNDS:
      printSoundList(stdout);
      return 0;
    case commandLine::BAD_USAGE:
      std::fprintf(stderr, "batterlark: %s (batterlark --help shows the usage)\n", line.error.c_str());
      return BAD_START;
    case commandLine::PLAY:
      break;
  }
  if (line.listKits) {
    listHydrogenKits(stdout);
    return 0;
  }
  return PLAY;
}

// The kit file to play, a Hydrogen kit made into one; empty, its reason
// printed, when the kit given cannot be read.
static std::string kitToPlay(const commandLine& line, const std::string& given) {
  std::string kitPath = given;
  // Hydrogen's kits play as the kit file made of them.
  if (line.kitGiven && isHydrogenKit(kitPath)) {
    std::string problem;
    kitPath = playableHydrogenKit(kitPath, problem);
    if (kitPath.empty()) {
      std::fprintf(stderr, "batterlark: cannot read kit %s: %s\n", line.kit.c_str(), problem.c_str());
      return "";
    }
  }
  if (line.kitGiven) {
    std::string reason = unreadableReason(kitPath);
    if (!reason.empty()) {
      std::fprintf(stderr, "batterlark: cannot read kit %s: %s\n", line.kit.c_str(), reason.c_str());
      return "";
    }
  }
  return kitPath;
}

// Opens the take files the line names; false when one cannot be written.
static bool openTakes(const commandLine& line, std::unique_ptr<MidiTake>& midi, int& recordFd) {
  if (!line.midiFile.empty()) {
    int fd = openTake(line.midiFile, line.force);
    if (fd < 0) return false;
    midi = std::make_unique<MidiTake>(fd, line.midiFile, millisecondClock);
  }
  if (!line.recordFile.empty()) {
    recordFd = openTake(line.recordFile, line.force);
    if (recordFd < 0) return false;
    // An empty recording until the sound starts, so that a file replaced
    // by a start that ends early is a valid take, not 0 bytes.
    writeEmptyRecording(recordFd, UNKNOWN_RATE);
  }
  return true;
}

// The shipped picture shows the shipped kit; any other kit gets its own,
// drawn now. It is first shown by the main loop, after the kit is read.
static BITMAP* kitCover(const commandLine& line, const std::string& kitPath, const instrument* instr,
                        int instruments, const kitWarnings& warnings) {
  BITMAP* cover = nullptr;
  if (line.kitGiven && !sameContent(kitPath, "kits/default.ini"))
    cover = drawnCover(kitPath, instr, instruments);
  if (!cover) cover = loadCover();
  // Started from a menu, nobody reads stderr: the window tells of them.
  if (!warnings.empty() && stderrUnread()) showWarningSummary(cover, warningSummary(warnings.size(), line.kit));
  return cover;
}

// The MIDI hits heard since the last pass, and the line for a note that
// played nothing, onto the window.
static void showMidiHits(midiInput& pads, liveCover& live) {
  for (const auto& heard : pads.takeHeard()) live.hit(*heard.first, heard.second);
  live.showNotice(pads.unplayedLine());
}

// The main loop, until Esc, the close button or a signal ends it.
static void playUntilQuit(instrument* instr, int instruments, liveCover& live, BITMAP* frame, BITMAP* cover) {
  // The loop plays the keys and the beats: on a busy machine it runs first.
  raiseMainLoopPriority();
  // The sound drivers' threads do not print: the loop prints their lines.
  driverMessages().setWake(wakeMainLoop);
  // The loop takes the X input on every pass. Our sound drivers mix on
  // threads of their own; the library's own drivers mix on its background
  // thread, which must then keep running.
  if (mixedBlockRate() != 0 || digi_driver->id == DIGI_NONE) holdBackgroundThread();
  sleepTimerUntilDue();
  int keys[KEY_CODES];
  int held[KEY_CODES];
  while (true) {
    handlePendingInput();
    driverMessages().drainTo(stderr);
    if (keyStates[KEY_ESC]) {
      releaseBackgroundThread();
      messageUntilQuit("You LOSE.\nGood Day, Sir!");
      break;
    }
    for (int k = 0; k < KEY_CODES; ++k) keys[k] = keyStates[k];
    for (int k = 0; k < KEY_CODES; ++k) held[k] = keyStates.held(k);
    if (quitAll || quitSignal()) break;
    if (instr) processInstruments(instr, instruments, keys, millisecondClock(), held);
    if (midiIn) showMidiHits(*midiIn, live);
    // Drawn after playing, so that a pass that draws a frame still sounds
    // its presses and beats first.
    refreshWindow(live, frame, cover, millisecondClock());
    waitForWork(nextDueNs(instr, instruments, frame ? &live : nullptr));
  }
  releaseBackgroundThread();
  driverMessages().setWake(nullptr);
}

int main(int argc, char* argv[]) {
  // Before any thread starts (a take's writer, the library's): every thread
  // then leaves the signals that end the program to the main loop.
  holdQuitSignals();
  // The arguments are read before the library starts: asking for help or the
  // version, or naming a kit that cannot be read, opens no window.
  commandLine line = parseCommandLine(argc, argv);
  const int answered = answerWithoutWindow(line);
  if (answered != PLAY) return answered;
  // The sounds, kits and cover, wherever the program was started from.
  dataDirectorySearch data = enterDataDirectory(runningProgram());
  if (data.found.empty()) {
    std::fprintf(stderr, "batterlark: no data directory: looked for cover.tga, sounds/ and kits/ in %s\n",
                 placesLooked(data.looked).c_str());
    return BAD_START;
  }
  std::string kitPath = line.kitGiven ? fromStartDirectory(line.kit) : line.kit;
  if (!line.convertTo.empty()) return convertKitCommand(kitPath, fromStartDirectory(line.convertTo), line.force);
  kitPath = kitToPlay(line, kitPath);
  if (kitPath.empty()) return BAD_START;
  if (line.checkOnly) return checkKit(kitPath);
  std::unique_ptr<MidiTake> midi;
  int recordFd = -1;
  if (!openTakes(line, midi, recordFd)) return BAD_START;

  if (!startLibrary() || !startKeyboard() || !startSound()) return failedStart();
  // The recording starts with the sound, at the rate the device plays.
  Recording wav = startRecording(recordFd, line.recordFile, midi.get());

  if (!startWindow("Batterlark")) return failedStart();
  keepHeldKeysHeld();
  skipIdleRoundTrips();
  // Keep playing and keeping time while another window has the focus.
  set_display_switch_mode(SWITCH_BACKGROUND);
  // Started only now, so that the first tick finds a window to draw on.
  install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1));

  Sound sounds[SOUNDS];
  loadSoundBank(sounds);

  // The array lives until the process ends: a static owns it, so that it
  // goes at exit, after everything that plays it, and is not lost.
  int instruments = 0;
  kitWarnings warnings;
  static std::unique_ptr<instrument[]> kit;
  kit.reset(loadDrumkit(kitPath, instruments, sounds, &warnings));
  instrument* instr = kit.get();
  printWarnings(stderr, warnings);

  BITMAP* cover = kitCover(line, kitPath, instr, instruments, warnings);

  // The window shows the hits as they sound and the auto-play lines as
  // they run, drawn onto a frame of its own over the cover.
  liveCover live(instr, instruments);
  BITMAP* frame = createFrame(cover);
  liveView = &live;
  midiOut = midi.get();
  setHitListener(tellHit);
  // Pads and e-drums play the kit from here on, on a thread of their own.
  auto pads = std::make_unique<midiInput>(instr, instruments, wakeMainLoop);
  midiIn = pads.get();

  playUntilQuit(instr, instruments, live, frame, cover);

  pads.reset();
  midiIn = nullptr;

  setHitListener(nullptr);
  midi.reset();
  wav.reset();
  if (frame) destroy_bitmap(frame);
  destroy_bitmap(cover);
  // The bank goes when main returns: its slots are destroyed last to first.
  return quitStatus();
}
END_OF_MAIN()
