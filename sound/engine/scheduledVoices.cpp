/*
 * Each operation looks at or changes the voice's held start in the schedule first, and turns to
 * the library's mixer after that.
 */
#include "scheduledVoices.h"

#include <allegro/internal/aintern.h>

#include "mixerDriver.h"

static_assert(StartSchedule::VOICES >= MIXER_MAX_SFX, "a start slot for every voice of the mixer");

void startScheduledVoice(StartSchedule& starts, int voice) {
  // Taking the due time also zeroes it for this thread, so it serves one start.
  const int64_t due = takeNextStartDue();
  if (due != 0) {
    starts.defer(voice, due);
    return;
  }
  if (starts.startNowAllowed(voice)) _mixer_start_voice(voice);
}

void stopScheduledVoice(StartSchedule& starts, int voice) {
  starts.cancel(voice);
  _mixer_stop_voice(voice);
}

void releaseScheduledVoice(StartSchedule& starts, int voice) {
  starts.cancel(voice);
  _mixer_release_voice(voice);
}

void initScheduledVoice(StartSchedule& starts, int voice, AL_CONST SAMPLE* sample) {
  starts.cancel(voice);
  _mixer_init_voice(voice, sample);
}

int scheduledVoicePosition(const StartSchedule& starts, int voice) {
  // The mixer gives a voice that isn't playing a negative position.
  return starts.pending(voice) ? 0 : _mixer_get_position(voice);
}
