#include "chokeVoices.h"

#include <algorithm>

#include "drumkit.h"
#include "millisecondClock.h"

void ChokeVoices::remember(int voice, const instrument& r, Sound* played, bool handedAhead, int startsAt) {
  if (voice < 0 || voice >= VOICE_NUMBERS) return;
  if (voices_[voice].fading) --fadingVoices_;
  voices_[voice] = {played, &r, handedAhead, startsAt, r.chokeGroup, false, 0};
}

void ChokeVoices::forget(StartedVoice& v) {
  if (v.fading) --fadingVoices_;
  v = {};
}

// A beat handed to the driver ahead of its time has not sounded yet: a hit
// before it does not choke it.
bool ChokeVoices::soundsLater(const StartedVoice& v, int now) {
  return v.handedAhead && clockDiff(v.startsAt, now) > 0;
}

void ChokeVoices::fadeOut(StartedVoice& v, int voice, int now) {
  if (!v.sound->fade(voice, CHOKE_FADE_MS)) {
    forget(v);  // it ended by itself
    return;
  }
  v.fading = true;
  v.fadeStart = now;
  ++fadingVoices_;
}

void ChokeVoices::choke(int group, int now) {
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    StartedVoice& v = voices_[n];
    if (v.sound && v.group == group && !v.fading && !soundsLater(v, now)) fadeOut(v, n, now);
  }
}

void ChokeVoices::chokeOwner(const instrument& r, int at, int now) {
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    StartedVoice& v = voices_[n];
    if (v.sound && v.owner == &r && !v.fading && !soundsLater(v, at)) fadeOut(v, n, now);
  }
}

// The clock may be set back (a fuzzed run does it), so a fade whose start
// lies ahead ends too.
void ChokeVoices::releaseFaded(int now) {
  if (fadingVoices_ == 0) return;
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    StartedVoice& v = voices_[n];
    if (!v.fading) continue;
    int since = clockDiff(now, v.fadeStart);
    if (since >= 0 && since < CHOKE_RELEASE_MS) continue;
    v.sound->stopVoice(n);
    forget(v);
  }
}

void ChokeVoices::dropWaitingBeats(const instrument& r, int now) {
  for (int n = 0; n < VOICE_NUMBERS; ++n) {
    StartedVoice& v = voices_[n];
    if (v.owner != &r || !soundsLater(v, now)) continue;
    v.sound->stopVoice(n);
    forget(v);
  }
}

bool ChokeVoices::nextRelease(int now, int& afterMs) const {
  if (fadingVoices_ == 0) return false;
  bool any = false;
  for (const StartedVoice& v : voices_) {
    if (!v.fading) continue;
    const int after = std::max(0, clockDiff(clockAdd(v.fadeStart, CHOKE_RELEASE_MS), now));
    if (!any || after < afterMs) afterMs = after;
    any = true;
  }
  return any;
}

void ChokeVoices::forgetAll() {
  for (StartedVoice& v : voices_) v = {};
  fadingVoices_ = 0;
}
