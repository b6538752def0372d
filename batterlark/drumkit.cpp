#include "drumkit.h"

#include <allegro.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "Sound.h"
#include "convert.h"
#include "iniReader.h"
#include "keyStatesClass.h"
#include "kitLayers.h"
#include "kitWarnings.h"
#include "percussionNotes.h"
#include "sampleFile.h"

// clang-format off
const char* const fileNames[SOUNDS] = {
  "AGOGOHI",  "AGOGOLO",  "BELLTREE", "BONGOHI",  "BONGOLO",  "CABASA",   "CASTINET", "CLAPS",
  "CLAVES",   "CONGAHI1", "CONGAHI2", "CONGALO",  "COWBELL",  "CUICA1",   "CUICA2",   "CYMBELL",
  "CYMCHINA", "CYMCRSH1", "CYMCRSH2", "CYMRIDE1", "CYMRIDE2", "CYMSPLSH", "GUIRO1",   "GUIRO2",
  "HIGHQ",    "HIHATCL",  "HIHATOP",  "HIHATPD",  "JINGLES",  "KICK1",    "KICK2",    "MARACAS",
  "METBELL",  "METCLICK", "SCRATCH1", "SCRATCH2", "SHAKER",   "SLAP",     "SNARE1",   "SNARE2",
  "SQRCLICK", "STICKRIM", "STICKS",   "SURDO1",   "SURDO2",   "TAMBORIN", "TIMBALEH", "TIMBALEL",
  "TOMHI1",   "TOMHI2",   "TOMLO1",   "TOMLO2",   "TOMMID1",  "TOMMID2",  "TRIANGL1", "TRIANGL2",
  "VIBSLAP",  "WHISTLE1", "WHISTLE2", "WOODBLK1", "WOODBLK2", "KICK64",   "KICK3",    "KICK5",
};
// clang-format on

void loadSoundBank(Sound* sounds) {
  for (int i = 0; i < SOUNDS; ++i) {
    if (fileNames[i][0] == '\0') continue;
    std::string path = std::string("sounds/") + fileNames[i] + ".WAV";
    if (!sounds[i].load(path)) {
      std::string text = path + " could not be loaded!";
      // The path goes in as an argument, never as the format.
      allegro_message("%s", text.c_str());
    }
  }
}

int getKeyByName(const std::string& name) {
  for (int j = 0; j < KEY_CODES; ++j) {
    if (name == keyNames[j]) return j;
  }
  return 0;
}

namespace {

// Taken during static initialisation, so the clock counts from program start.
const std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

// Clock times run round the int range: after INT_MAX the clock goes on from
// INT_MIN. Sums and differences of times are worked out modulo 2^32 in
// unsigned arithmetic, so they never overflow and a beat grid runs on across
// the turn. A difference orders two times correctly while they lie less than
// 2^31 ms (24.8 days) apart.
int wrapToInt(uint32_t value) {
  if (value <= INT_MAX) return static_cast<int>(value);
  return static_cast<int>(value - 0x80000000u) + INT_MIN;
}

int clockAdd(int time, int64_t ms) {
  return wrapToInt(static_cast<uint32_t>(time) + static_cast<uint32_t>(ms));
}

}  // namespace

int clockDiff(int a, int b) { return wrapToInt(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

namespace {

// The first point at or after now of the beat grid with the given period
// through a beat that lay behind ms before now (behind > 0): the beats that
// fell before now are dropped. Worked out at once rather than period by
// period, so that it ends whatever the period; a grid without a positive
// period simply restarts at now.
int catchUp(int now, int64_t behind, int period) {
  if (period <= 0) return now;
  int64_t periods = (behind + period - 1) / period;
  return clockAdd(now, periods * period - behind);
}

// The first point of the beat grid through beat that lies at or after now.
int firstBeatFrom(int beat, int period, int now) {
  int behind = clockDiff(now, beat);
  return behind <= 0 ? beat : catchUp(now, behind, period);
}

Sound* findSlot(const std::string& name, Sound* sounds, int& soundOffset) {
  for (int j = 0; j < SOUNDS; ++j) {
    if (name == fileNames[j]) {
      soundOffset = j;
      return &sounds[j];
    }
  }
  return nullptr;
}

int heldTo(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// What the global category says for every instrument: the accent and ghost
// keys, and the choke groups' names, numbered from 1 as they first appear.
struct kitWide {
  int accentKey;
  int ghostKey;
  std::vector<std::string> chokeNames;
};

int chokeGroupOf(const std::string& name, kitWide& wide) {
  if (name.empty()) return 0;
  for (size_t i = 0; i < wide.chokeNames.size(); ++i) {
    if (wide.chokeNames[i] == name) return static_cast<int>(i) + 1;
  }
  wide.chokeNames.push_back(name);
  return static_cast<int>(wide.chokeNames.size());
}

void readInstrument(iniReader& kit, int category, Sound* sounds, int now, kitWide& wide, sampleLoading& files,
                    instrument& r) {
  r.sound = findSlot(kit.getValue("sound", ""), sounds, r.soundOffset);
  r.note = r.sound ? PERCUSSION_NOTES[r.soundOffset].note : 0;
  readSampleEntries(kit, category, files, r);
  r.key = getKeyByName(kit.getValue("key", "Esc"));
  r.autoPlayFreq = kit.getIValue("auto", 0);
  // A negative start delay would leave every beat since then overdue, to be
  // played one per pass as a burst: start on the grid's first beat from now.
  int64_t startDelay = kit.getIValue("startauto", 0);
  r.oldClock = startDelay >= 0 ? clockAdd(now, startDelay) : catchUp(now, -startDelay, r.autoPlayFreq);
  r.autoPlayActive = kit.getBValue("autoactive", true);
  r.fasterKey = getKeyByName(kit.getValue("fasterkey", "Esc"));
  r.slowerKey = getKeyByName(kit.getValue("slowerkey", "Esc"));
  r.stepSize = kit.getIValue("stepsize", 0);
  r.volume = kit.getIValue("volume", 255);
  r.pan = kit.getIValue("pan", 127);
  r.chokeGroup = chokeGroupOf(kit.getValue("choke", ""), wide);
  r.accentKey = wide.accentKey;
  r.ghostKey = wide.ghostKey;
  r.accentVolume = heldTo(kit.getIValue("accentvolume", 255), 0, 255);
  r.ghostVolume = heldTo(kit.getIValue("ghostvolume", heldTo(r.volume, 0, 255 * 3) / 3), 0, 255);
  r.humanize = heldTo(kit.getIValue("humanize", 0), 0, 100);
  r.lastFreq = -1;
  r.recentCount = 0;
  r.midi = readMidiEntries(kit);
}

bool pressed(const int* keys, int code) { return code >= 0 && code < KEY_CODES && keys[code] == 1; }

// Applies a period change only when the new period is still a period: above
// 0 and within an int. A change that would leave that range is ignored.
void changePeriod(instrument& r, int64_t change) {
  int64_t period = static_cast<int64_t>(r.autoPlayFreq) + change;
  if (period > 0 && period <= INT_MAX) r.autoPlayFreq = static_cast<int>(period);
}

hitListener hitHeard = nullptr;

// Keys and beats play on the main thread, MIDI hits on the MIDI input's:
// the voices, the humanizing and the layers' turns below are theirs in turn.
// A pass holds it for microseconds, so a MIDI hit waits no longer than that.
std::mutex playing;

// --- voices, for choke groups ---

// Every voice playback started, by the library's voice number: the sound
// and choke group that started it, and whether a choke is fading it. Each
// play writes its voice's entry, so a number the library hands on to a later
// play never keeps an earlier owner's group.
struct startedVoice {
  Sound* sound;
  const instrument* owner;
  bool handedAhead;  // a beat given to the driver before its time, which it sounds at
  int startsAt;
  int group;
  bool fading;
  int fadeStart;
};
startedVoice voices[VOICE_NUMBERS];
int fadingVoices = 0;

void rememberVoice(int voice, const instrument& r, Sound* played, bool handedAhead, int startsAt) {
  if (voice < 0 || voice >= VOICE_NUMBERS) return;
  if (voices[voice].fading) --fadingVoices;
  voices[voice] = {played, &r, handedAhead, startsAt, r.chokeGroup, false, 0};
}

void forget(startedVoice& v) {
  if (v.fading) --fadingVoices;
  v = {};
}

// A beat handed to the driver ahead of its time has not sounded yet: a hit
// before it does not choke it.
bool soundsLater(const startedVoice& v, int now) { return v.handedAhead && clockDiff(v.startsAt, now) > 0; }

void fadeOut(startedVoice& v, int voice, int now) {
  if (!v.sound->fade(voice, CHOKE_FADE_MS)) {
    forget(v);  // it ended by itself
    return;
  }
  v.fading = true;
  v.fadeStart = now;
  ++fadingVoices;
}

void choke(int group, int now) {
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    startedVoice& v = voices[n];
    if (!v.sound || v.group != group || v.fading || soundsLater(v, now)) continue;
    fadeOut(v, n, now);
  }
}

// Lets go of the voices whose fade is over. The clock may be set back (a
// fuzzed run does it), so a fade whose start lies ahead ends too.
void releaseFadedVoices(int now) {
  if (fadingVoices == 0) return;
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    startedVoice& v = voices[n];
    if (!v.fading) continue;
    int since = clockDiff(now, v.fadeStart);
    if (since >= 0 && since < CHOKE_RELEASE_MS) continue;
    v.sound->stopVoice(n);
    forget(v);
  }
}

// --- humanized hits ---

std::mt19937 humanizeRandom(
    static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                          std::chrono::system_clock::now().time_since_epoch().count()));

// The integer frequencies within cents of the sample's own pitch (1000).
void frequencyRange(int cents, int& low, int& high) {
  low = static_cast<int>(std::ceil(1000.0 * std::exp2(-cents / 1200.0)));
  high = static_cast<int>(std::floor(1000.0 * std::exp2(cents / 1200.0)));
}

// Draws a value from 0 to count - 1 at random, leaving out the values in
// avoid (sorted, distinct, each below count, fewer than count of them).
int drawAvoiding(int count, const int* avoid, int avoided) {
  int pick = static_cast<int>(humanizeRandom() % static_cast<uint32_t>(count - avoided));
  for (int i = 0; i < avoided; ++i) {
    if (pick >= avoid[i]) ++pick;
  }
  return pick;
}

// The library mixes a voice's volume in steps of this many of 255: volumes
// closer than that can sound the same.
const int VOLUME_STEP = 2;

// The volumes from low to high that a hit leaves out: those closer than a
// mixer step to the volumes of the latest hits, latest first, as many as the
// range can spare while one volume stays free. Gives how many, sorted.
int recentVolumes(const instrument& r, int low, int high, int* avoid) {
  bool taken[256] = {};
  int avoided = 0;
  for (int i = 0; i < r.recentCount; ++i) {
    int added = 0;
    int around[2 * VOLUME_STEP - 1];
    for (int v = r.recentVolumes[i] - VOLUME_STEP + 1; v < r.recentVolumes[i] + VOLUME_STEP; ++v) {
      if (v >= low && v <= high && !taken[v]) around[added++] = v;
    }
    // The latest hit's own volume at least, where the range has another.
    if (avoided + added >= high - low + 1) {
      if (i == 0 && high > low && r.recentVolumes[0] >= low && r.recentVolumes[0] <= high) {
        taken[r.recentVolumes[0]] = true;
        avoided = 1;
      }
      break;
    }
    for (int k = 0; k < added; ++k) taken[around[k]] = true;
    avoided += added;
  }
  int n = 0;
  for (int v = low; v <= high; ++v) {
    if (taken[v]) avoid[n++] = v - low;
  }
  return n;
}

// Draws the volume and frequency of a hit at random within the instrument's
// spread. The volume keeps a mixer step away from the volumes of the latest
// hits (up to HUMANIZE_MEMORY, fewer where the range is narrow), so that no
// two hits in a row sound the same and a roll does not come back to a level
// soon; where the range holds a single volume, the pitch leaves out the
// latest hit's instead.
void humanizeHit(instrument& r, int& volume, int& freq) {
  int64_t spread = std::llabs(static_cast<int64_t>(volume)) * r.humanize / 100;
  int lowVolume = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, volume - spread)));
  int highVolume = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, volume + spread)));
  int lowFreq = 1000, highFreq = 1000;
  frequencyRange(r.humanize, lowFreq, highFreq);
  int freqs = highFreq - lowFreq + 1;
  int volumes = highVolume - lowVolume + 1;

  int avoid[256];
  int avoided = recentVolumes(r, lowVolume, highVolume, avoid);
  volume = lowVolume + drawAvoiding(volumes, avoid, avoided);

  int last = r.lastFreq - lowFreq;
  bool avoidLastFreq = volumes == 1 && freqs > 1 && last >= 0 && last < freqs;
  freq = lowFreq + drawAvoiding(freqs, &last, avoidLastFreq ? 1 : 0);

  int kept = std::min(r.recentCount, HUMANIZE_MEMORY - 1);
  std::copy_backward(r.recentVolumes, r.recentVolumes + kept, r.recentVolumes + kept + 1);
  r.recentVolumes[0] = volume;
  r.recentCount = kept + 1;
  r.lastFreq = freq;
}

// Auto-play that stops drops its beats still waiting in the driver for
// their moment: a stop sounds nothing.
void dropWaitingBeats(const instrument& r, int now) {
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    startedVoice& v = voices[n];
    if (v.owner != &r || !soundsLater(v, now)) continue;
    v.sound->stopVoice(n);
    forget(v);
  }
}

// Every hit, by key, auto-play beat or MIDI note, goes through here: the
// choke of its group first, so that its own voice is not faded, then the
// play. A hit that sounds later than now (a beat handed early, a MIDI note
// placed at its frame: dueNs, else -1) gives the driver its moment.
void hit(instrument& r, int volume, int now, int sounds, int64_t dueNs = -1, int velocity = 0) {
  if (!r.sound) return;
  if (r.chokeGroup != 0) choke(r.chokeGroup, now);
  int freq = 1000;
  if (r.humanize > 0) humanizeHit(r, volume, freq);
  // The layer goes by the volume the hit sounds at, accent and humanizing
  // included.
  Sound* played = r.layers ? pickSample(*r.layers, volume) : r.sound;
  const bool later = dueNs >= 0 || clockDiff(sounds, now) > 0;
  const int voice = later ? played->playAt(0, volume, r.pan, freq, dueNs >= 0 ? dueNs : clockTimeNs(sounds))
                          : played->play(0, volume, r.pan, freq);
  rememberVoice(voice, r, played, later, sounds);
  // Told with the voice, which a take follows to the moment it is heard.
  if (hitHeard) hitHeard(r, volume, velocity, sounds, voice);
}

bool held(const int* heldKeys, int code) {
  return heldKeys && code > 0 && code < KEY_CODES && heldKeys[code] != 0;
}

// A press while the accent key is held is an accent, even with the ghost
// key held too; with only the ghost key held, a ghost note.
int pressVolume(const instrument& r, const int* heldKeys) {
  if (held(heldKeys, r.accentKey)) return r.accentVolume;
  if (held(heldKeys, r.ghostKey)) return r.ghostVolume;
  return r.volume;
}

void processAutoPlay(instrument& r, const int* keys, int now) {
  // A beat that is not played falls behind the clock (a stopped instrument, a
  // negative period). Long before it lags by 2^31 ms and its difference from
  // now would make it look far ahead, it moves onto its grid's next beat.
  if (clockDiff(now, r.oldClock) > MAX_BEAT_LAG) r.oldClock = firstBeatFrom(r.oldClock, r.autoPlayFreq, now);
  if (pressed(keys, r.fasterKey)) changePeriod(r, -static_cast<int64_t>(r.stepSize));
  if (pressed(keys, r.slowerKey)) changePeriod(r, r.stepSize);
  if (pressed(keys, r.key)) {
    r.autoPlayActive = !r.autoPlayActive;
    if (r.autoPlayActive) r.oldClock = firstBeatFrom(r.oldClock, r.autoPlayFreq, now);
    if (!r.autoPlayActive) dropWaitingBeats(r, now);
  }
  // A negative period (only a kit can give one) keeps the instrument silent
  // until its keys bring the period above 0. A driver that places starts in
  // its mix gets each beat a little ahead, with its time; any other plays it
  // in the pass that finds it due.
  const int lead = Sound::startsCanWait() ? BEAT_LEAD_MS : 0;
  if (r.autoPlayActive && r.autoPlayFreq > 0 && clockDiff(now, r.oldClock) >= -lead) {
    hit(r, r.volume, now, clockDiff(r.oldClock, now) > 0 ? r.oldClock : now);
    r.oldClock = clockAdd(r.oldClock, r.autoPlayFreq);
  }
}

}  // namespace

void setHitListener(hitListener listener) { hitHeard = listener; }

int clockAt(int64_t elapsedMs) { return wrapToInt(static_cast<uint32_t>(elapsedMs)); }

int64_t clockTimeNs(int clockTime) {
  const auto sinceStart = std::chrono::steady_clock::now() - programStart;
  const int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count();
  const int64_t atMs = elapsedMs + clockDiff(clockTime, clockAt(elapsedMs));
  const auto at = programStart + std::chrono::milliseconds(atMs);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

int millisecondClock() {
  auto elapsed = std::chrono::steady_clock::now() - programStart;
  return clockAt(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

instrument* loadDrumkit(std::string path, int& instruments, Sound* sounds, std::vector<std::string>* warnings) {
  iniReader kit;
  // A kit that cannot be read holds no entries: every lookup gives its
  // default, and there is nothing in it to warn of.
  const bool read = kit.load(path);
  instruments = kit.getIValue("instruments", 0);
  std::string name = kit.getValue("name", "");
  (void)name;
  if (instruments > MAX_INSTRUMENTS) instruments = MAX_INSTRUMENTS;
  kitWide wide{getKeyByName(kit.getValue("accentkey", "")), getKeyByName(kit.getValue("ghostkey", "")), {}};
  forgetVoices();
  forgetKitSamples();
  sampleLoading files{directoryOf(path), mixerRate(), {}};
  loadKitSampleFiles(kit, instruments, files);

  instrument* instr = nullptr;
  if (instruments > 0) {
    instr = new (std::nothrow) instrument[instruments];
    if (!instr) instruments = 0;
  }
  // One clock reading for the whole kit, so instruments with equal start
  // delays and periods beat together.
  int now = millisecondClock();
  // A missing category leaves the global one selected: its entries apply.
  // Every such instrument reads the same entries, so they are read once: a
  // long global section then costs one search, not one per instrument.
  instrument fromGlobal{};
  bool globalRead = false;
  for (int i = 0; i < instruments; ++i) {
    int category = kit.setCategory("instrument" + i2str(i + 1));
    if (category >= 0) {
      readInstrument(kit, category, sounds, now, wide, files, instr[i]);
      continue;
    }
    if (!globalRead) readInstrument(kit, -1, sounds, now, wide, files, fromGlobal);
    globalRead = true;
    instr[i] = fromGlobal;
  }
  assignFreeNotes(instr, instruments);
  if (warnings && read) warnKit(kit, path, instr, instruments, files.problems, *warnings);
  return instr;
}

void processInstruments(instrument* instr, int instruments, const int* keys, int now, const int* held) {
  std::lock_guard<std::mutex> pass(playing);
  releaseFadedVoices(now);
  for (int i = 0; i < instruments; ++i) {
    instrument& r = instr[i];
    if (r.autoPlayFreq != 0) {
      processAutoPlay(r, keys, now);
    } else if (pressed(keys, r.key)) {
      hit(r, pressVolume(r, held), now, now);
    }
  }
}

bool nextPlaybackDue(const instrument* instr, int instruments, int now, int& due) {
  std::lock_guard<std::mutex> pass(playing);
  bool any = false;
  int soonest = 0;  // ms after now
  auto consider = [&](int at) {
    const int after = std::max(0, clockDiff(at, now));
    if (!any || after < soonest) soonest = after;
    any = true;
  };
  const int lead = Sound::startsCanWait() ? BEAT_LEAD_MS : 0;
  for (int i = 0; instr && i < instruments; ++i) {
    const instrument& r = instr[i];
    if (r.autoPlayFreq > 0 && r.autoPlayActive) consider(clockAdd(r.oldClock, -lead));
  }
  if (fadingVoices > 0) {
    for (const startedVoice& v : voices) {
      if (v.fading) consider(clockAdd(v.fadeStart, CHOKE_RELEASE_MS));
    }
  }
  if (any) due = clockAdd(now, soonest);
  return any;
}

void midiHit(instrument& r, int velocity, int64_t dueNs) {
  std::lock_guard<std::mutex> pass(playing);
  const int now = millisecondClock();
  hit(r, velocityVolume(r.volume, velocity, r.midi), now, clockTimeOf(dueNs), dueNs, velocity);
}

void chokeInstrument(instrument& r, int64_t dueNs) {
  std::lock_guard<std::mutex> pass(playing);
  const int at = clockTimeOf(dueNs);
  const int now = millisecondClock();
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    startedVoice& v = voices[n];
    if (v.owner == &r && v.sound && !v.fading && !soundsLater(v, at)) fadeOut(v, n, now);
  }
}

int clockTimeOf(int64_t ns) {
  const int64_t startNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(programStart.time_since_epoch()).count();
  const int64_t sinceNs = ns - startNs;
  return clockAt(sinceNs >= 0 ? sinceNs / 1000000 : -((-sinceNs + 999999) / 1000000));
}

void seedHumanize(unsigned seed) { humanizeRandom.seed(seed); }

void forgetVoices() {
  std::lock_guard<std::mutex> pass(playing);
  for (startedVoice& v : voices) v = {};
  fadingVoices = 0;
}
