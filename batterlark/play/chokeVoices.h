#ifndef BATTERLARK_BATTERLARK_CHOKEVOICES_H
#define BATTERLARK_BATTERLARK_CHOKEVOICES_H

#include "Sound.h"

struct instrument;

// A choke fades a voice out over this long: quick enough to sound like a
// hand on the cymbal, long enough to end without a click.
const int CHOKE_FADE_MS = 5;
// A faded voice is let go once its fade is surely mixed, so that silent
// voices do not hold the mixer's voices until their samples end.
const int CHOKE_RELEASE_MS = 50;

// Every voice a kit's playback started, by the library's voice number: the
// sound and choke group that started it, and whether a choke is fading it.
// Each play writes its voice's entry, so a number the library hands on to a
// later play never keeps an earlier owner's group.
class ChokeVoices {
 public:
  // After a play: voice (the library's number, -1 for none) now sounds
  // played for r; handedAhead for a beat given to the driver before its
  // time, which it sounds at startsAt.
  void remember(int voice, const instrument& r, Sound* played, bool handedAhead, int startsAt);
  // Fades out every voice of the group that sounds by now.
  void choke(int group, int now);
  // Fades out every voice r started that sounds by at, in the pass at now.
  void chokeOwner(const instrument& r, int at, int now);
  // Lets go of the voices whose fade is over.
  void releaseFaded(int now);
  // Auto-play that stops drops its beats still waiting in the driver for
  // their moment: a stop sounds nothing.
  void dropWaitingBeats(const instrument& r, int now);
  // How many ms after now the next faded voice is to be let go (0 when
  // overdue); false when none is fading.
  bool nextRelease(int now, int& afterMs) const;
  void forgetAll();

 private:
  struct StartedVoice {
    Sound* sound;
    const instrument* owner;
    bool handedAhead;
    int startsAt;
    int group;
    bool fading;
    int fadeStart;
  };
  void forget(StartedVoice& v);
  void fadeOut(StartedVoice& v, int voice, int now);
  static bool soundsLater(const StartedVoice& v, int now);

  StartedVoice voices_[VOICE_NUMBERS] = {};
  int fadingVoices_ = 0;
};

#endif
