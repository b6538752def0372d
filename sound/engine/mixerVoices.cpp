#include "mixerVoices.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

static_assert(MIXER_MAX_SFX <= DIGI_VOICES, "the mixer's voices are all physical voices of the library");

namespace {

const int FULL_LEVEL = 32767;

std::unordered_map<const SAMPLE*, std::vector<uint16_t>> sampleLevels;

// The library keeps 16-bit frames offset by 0x8000 and 8-bit ones by 0x80.
int frameLevel(const SAMPLE* sample, unsigned long index) {
  if (sample->bits == 8) return std::abs(static_cast<const uint8_t*>(sample->data)[index] - 0x80) << 8;
  return std::min(FULL_LEVEL, std::abs(static_cast<const uint16_t*>(sample->data)[index] - 0x8000));
}

// A voice's volume and pan are 0 to 255 in the library's fixed point .12.
int louderSide(int pan) { return std::max(pan, 255 - pan); }

// Fading out: a ramp down to silence, or silent already.
bool leaving(const PHYS_VOICE& v) { return (v.vol >> 12) == 0 || (v.dvol < 0 && v.target_vol == 0); }

// Of the voices leaving (or of those sounding), the one with the lowest
// level, and among equals the one that has played most frames.
int quietest(const takenVoice* taken, int count, bool leavingOnes) {
  const takenVoice* best = nullptr;
  for (const takenVoice* v = taken; v < taken + count; ++v) {
    if (v->leaving != leavingOnes) continue;
    if (!best || v->level < best->level || (v->level == best->level && v->played > best->played)) best = v;
  }
  return best ? best->voice : -1;
}

}  // namespace

void reserveMixerVoices() {
  if (!system_driver) return;
  const _DRIVER_INFO* drivers =
      system_driver->digi_drivers ? system_driver->digi_drivers() : _digi_driver_list;
  for (const _DRIVER_INFO* entry = drivers; entry && entry->driver; ++entry) {
    DIGI_DRIVER* driver = static_cast<DIGI_DRIVER*>(entry->driver);
    if (driver->def_voices > 0)
      driver->def_voices = std::max(driver->def_voices, std::min(driver->max_voices, MIXER_MAX_SFX));
  }
}

int soundingVoices(int mixerVoices) { return mixerVoices - std::min(STEAL_FADE_VOICES, mixerVoices / 4); }

int stealFadeMs(int blockFrames, int rate) {
  if (rate <= 0) return STEAL_FADE_MIN_MS;
  const int64_t steps = (static_cast<int64_t>(STEAL_FADE_STEPS) * blockFrames * 1000 + rate - 1) / rate;
  return static_cast<int>(std::clamp<int64_t>(steps, STEAL_FADE_MIN_MS, STEAL_FADE_MAX_MS));
}

std::vector<uint16_t> remainingPeaks(const SAMPLE* sample) {
  std::vector<uint16_t> peaks;
  if (!sample || !sample->data || sample->len == 0) return peaks;
  const unsigned long channels = sample->stereo ? 2 : 1;
  const unsigned long blocks = (sample->len + LEVEL_BLOCK_FRAMES - 1) / LEVEL_BLOCK_FRAMES;
  peaks.assign(blocks, 0);
  for (unsigned long i = 0; i < sample->len * channels; ++i) {
    uint16_t& peak = peaks[i / channels / LEVEL_BLOCK_FRAMES];
    peak = static_cast<uint16_t>(std::max<int>(peak, frameLevel(sample, i)));
  }
  for (unsigned long b = blocks - 1; b > 0; --b) peaks[b - 1] = std::max(peaks[b - 1], peaks[b]);
  return peaks;
}

void noteSampleLevels(const SAMPLE* sample) {
  if (sample) sampleLevels[sample] = remainingPeaks(sample);
}

void forgetSampleLevels(const SAMPLE* sample) { sampleLevels.erase(sample); }

int remainingLevel(const SAMPLE* sample, long position, bool loops) {
  auto found = sampleLevels.find(sample);
  if (found == sampleLevels.end() || found->second.empty()) return FULL_LEVEL;
  const std::vector<uint16_t>& peaks = found->second;
  if (loops || position < 0) position = 0;
  const unsigned long block = static_cast<unsigned long>(position) / LEVEL_BLOCK_FRAMES;
  return block < peaks.size() ? peaks[block] : 0;
}

voiceSteal chooseSteal(const takenVoice* taken, int count, int mixerVoices) {
  voiceSteal steal{-1, -1};
  const int sounding =
      static_cast<int>(std::count_if(taken, taken + count, [](const takenVoice& v) { return !v.leaving; }));
  if (sounding > 0 && sounding >= soundingVoices(mixerVoices)) steal.fade = quietest(taken, count, false);
  if (count < mixerVoices) return steal;
  // No voice is free: one of those leaving goes now; the one just faded
  // only when no other is leaving.
  steal.cut = quietest(taken, count, true);
  if (steal.cut < 0) {
    steal.cut = steal.fade;
    steal.fade = -1;
  }
  return steal;
}

void makeRoomForHit() {
  takenVoice taken[DIGI_VOICES];
  int count = 0;
  const int mixerVoices = std::min(digi_driver->voices, DIGI_VOICES);
  for (int c = 0; c < mixerVoices; ++c) {
    const PHYS_VOICE& phys = _phys_voice[c];
    // A voice whose sample has ended counts as free: the library hands it on.
    const SAMPLE* sample = phys.num >= 0 ? voice_check(phys.num) : nullptr;
    if (!sample) continue;
    const long played = voice_get_position(phys.num);
    const int level = remainingLevel(sample, played, phys.playmode & PLAYMODE_LOOP);
    taken[count++] = {phys.num, level * (phys.vol >> 12) / 255 * louderSide(phys.pan >> 12) / 255, played,
                      leaving(phys)};
  }
  const voiceSteal steal = chooseSteal(taken, count, mixerVoices);
  if (steal.fade >= 0)
    voice_ramp_volume(steal.fade, stealFadeMs(get_mixer_buffer_length(), get_mixer_frequency()), 0);
  if (steal.cut >= 0) deallocate_voice(steal.cut);
}
