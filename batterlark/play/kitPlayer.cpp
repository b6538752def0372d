#include "kitPlayer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

#include "Sound.h"
#include "drumkit.h"
#include "keyStatesClass.h"
#include "kitLayers.h"
#include "millisecondClock.h"

namespace {

bool pressed(const int* keys, int code) { return code >= 0 && code < KEY_CODES && keys[code] == 1; }

// Applies a period change only when the new period is still a period: above
// 0 and within an int. A change that would leave that range is ignored.
void changePeriod(instrument& r, int64_t change) {
  int64_t period = static_cast<int64_t>(r.autoPlayFreq) + change;
  if (period > 0 && period <= INT_MAX) r.autoPlayFreq = static_cast<int>(period);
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

}  // namespace

void KitPlayer::hit(instrument& r, int volume, int now, int sounds) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  play(r, volume, now, sounds, -1, 0);
}

void KitPlayer::midiHit(instrument& r, int velocity, int64_t dueNs) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  const int now = millisecondClock();
  play(r, velocityVolume(r.volume, velocity, r.midi), now, clockTimeOf(dueNs), dueNs, velocity);
}

void KitPlayer::chokeInstrument(const instrument& r, int64_t dueNs) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  voices_.chokeOwner(r, clockTimeOf(dueNs), millisecondClock());
}

// The choke of its group first, so that its own voice is not faded, then
// the play. A hit that sounds later than now (a beat handed early, a MIDI
// note placed at its frame) gives the driver its moment.
void KitPlayer::play(instrument& r, int volume, int now, int sounds, int64_t dueNs, int velocity) {
  if (!r.sound) return;
  if (r.chokeGroup != 0) voices_.choke(r.chokeGroup, now);
  int freq = 1000;
  if (r.humanize > 0) humanizer_.hit(r, volume, freq);
  // The layer goes by the volume the hit sounds at, accent and humanizing
  // included.
  Sound* played = r.layers ? pickSample(*r.layers, volume) : r.sound;
  const bool later = dueNs >= 0 || clockDiff(sounds, now) > 0;
  const int voice = later ? played->playAt(0, volume, r.pan, freq, dueNs >= 0 ? dueNs : clockTimeNs(sounds))
                          : played->play(0, volume, r.pan, freq);
  voices_.remember(voice, r, played, later, sounds);
  // Reported with the voice, which a take follows to the moment it is heard.
  if (hitHeard_) hitHeard_(r, volume, velocity, sounds, voice);
}

void KitPlayer::processAutoPlay(instrument& r, const int* keys, int now) {
  // A beat that is not played falls behind the clock (a stopped instrument, a
  // negative period). Long before it lags by 2^31 ms and its difference from
  // now would make it look far ahead, it moves onto its grid's next beat.
  if (clockDiff(now, r.oldClock) > MAX_BEAT_LAG) r.oldClock = firstBeatFrom(r.oldClock, r.autoPlayFreq, now);
  if (pressed(keys, r.fasterKey)) changePeriod(r, -static_cast<int64_t>(r.stepSize));
  if (pressed(keys, r.slowerKey)) changePeriod(r, r.stepSize);
  if (pressed(keys, r.key)) {
    r.autoPlayActive = !r.autoPlayActive;
    if (r.autoPlayActive) r.oldClock = firstBeatFrom(r.oldClock, r.autoPlayFreq, now);
    if (!r.autoPlayActive) voices_.dropWaitingBeats(r, now);
  }
  // A negative period (only a kit can give one) keeps the instrument silent
  // until its keys bring the period above 0. A driver that places starts in
  // its mix gets each beat a little ahead, with its time; any other plays it
  // in the pass that finds it due.
  const int lead = Sound::startsCanWait() ? BEAT_LEAD_MS : 0;
  if (r.autoPlayActive && r.autoPlayFreq > 0 && clockDiff(now, r.oldClock) >= -lead) {
    play(r, r.volume, now, clockDiff(r.oldClock, now) > 0 ? r.oldClock : now, -1, 0);
    r.oldClock = clockAdd(r.oldClock, r.autoPlayFreq);
  }
}

void KitPlayer::process(instrument* instr, int instruments, const int* keys, int now, const int* held) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  voices_.releaseFaded(now);
  for (int i = 0; i < instruments; ++i) {
    instrument& r = instr[i];
    if (r.autoPlayFreq != 0) {
      processAutoPlay(r, keys, now);
    } else if (pressed(keys, r.key)) {
      play(r, pressVolume(r, held), now, now, -1, 0);
    }
  }
}

bool KitPlayer::nextDue(const instrument* instr, int instruments, int now, int& due) const {
  const std::lock_guard<InheritingMutex> hold(lock_);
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
  int releaseAfter = 0;
  if (voices_.nextRelease(now, releaseAfter)) consider(clockAdd(now, releaseAfter));
  if (any) due = clockAdd(now, soonest);
  return any;
}

void KitPlayer::setHitListener(HitListener listener) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  hitHeard_ = listener;
}

void KitPlayer::seedHumanize(unsigned seed) {
  const std::lock_guard<InheritingMutex> hold(lock_);
  humanizer_.seed(seed);
}

void KitPlayer::forgetVoices() {
  const std::lock_guard<InheritingMutex> hold(lock_);
  voices_.forgetAll();
}

KitPlayer& programPlayer() {
  static KitPlayer player;
  return player;
}

void processInstruments(instrument* instr, int instruments, const int* keys, int now, const int* held) {
  programPlayer().process(instr, instruments, keys, now, held);
}

bool nextPlaybackDue(const instrument* instr, int instruments, int now, int& due) {
  return programPlayer().nextDue(instr, instruments, now, due);
}

void setHitListener(HitListener listener) { programPlayer().setHitListener(listener); }

void seedHumanize(unsigned seed) { programPlayer().seedHumanize(seed); }

void forgetVoices() { programPlayer().forgetVoices(); }

void midiHit(instrument& r, int velocity, int64_t dueNs) { programPlayer().midiHit(r, velocity, dueNs); }

void chokeInstrument(instrument& r, int64_t dueNs) { programPlayer().chokeInstrument(r, dueNs); }
