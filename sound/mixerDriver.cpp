/*
 * Holds what the sound drivers share: state passed between the mixing side and the rest of the
 * program, the driver table, and the entry into the library's driver list. The block tap, its rate
 * and whether starts can wait are process-wide atomics, stored with release and loaded with
 * acquire, so they need no lock. The due time of the next start belongs to one thread, which must
 * both set and take it.
 */
#include "mixerDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <atomic>

namespace {

std::atomic<mixedBlockTap> blockTap{nullptr};
std::atomic<unsigned> blockRate{0};
std::atomic<bool> startsWait{false};
// Per thread: the library's own threads start voices too (its MIDI player
// on its timer), and none of those may take a due time meant for a sample
// that the main thread plays.
thread_local int64_t nextStartDue = 0;

}  // namespace

void setMixedBlockTap(mixedBlockTap tap) { blockTap.store(tap, std::memory_order_release); }

unsigned mixedBlockRate() { return blockRate.load(std::memory_order_acquire); }

void setMixedBlockRate(unsigned rate) { blockRate.store(rate, std::memory_order_release); }

void tapMixedBlock(const int16_t* samples, unsigned long frames) {
  // Loaded once, so the pointer tested is the pointer called even when another thread clears the
  // tap in between. A call already under way can outlast setMixedBlockTap(nullptr).
  if (mixedBlockTap tap = blockTap.load(std::memory_order_acquire)) tap(samples, frames);
}

bool startsCanWait() { return startsWait.load(std::memory_order_acquire); }

void setStartsCanWait(bool can) { startsWait.store(can, std::memory_order_release); }

void setNextStartDue(int64_t dueNs) { nextStartDue = dueNs; }

// Taking the time clears it, so one setNextStartDue serves one start; a thread that has set none
// gets 0.
int64_t takeNextStartDue() {
  const int64_t due = nextStartDue;
  nextStartDue = 0;
  return due;
}

// The table offers playback only: its recording slots are null or 0. startVoice is taken as given,
// with no mixer function to stand in for it.
DIGI_DRIVER mixerDriverTable(const MixerDriverParts& parts) {
  return {
      .id = parts.id,
      .name = empty_string,
      .desc = empty_string,
      .ascii_name = parts.asciiName,
      .voices = 0,
      .basevoice = 0,
      .max_voices = MIXER_MAX_SFX,
      .def_voices = MIXER_DEF_SFX,

      .detect = parts.detect,
      .init = parts.init,
      .exit = parts.exit,
      .set_mixer_volume = nullptr,
      .get_mixer_volume = nullptr,

      .lock_voice = nullptr,
      .unlock_voice = nullptr,
      .buffer_size = parts.bufferSize,
      .init_voice = parts.initVoice ? parts.initVoice : _mixer_init_voice,
      .release_voice = parts.releaseVoice ? parts.releaseVoice : _mixer_release_voice,
      .start_voice = parts.startVoice,
      .stop_voice = parts.stopVoice ? parts.stopVoice : _mixer_stop_voice,
      .loop_voice = _mixer_loop_voice,

      .get_position = parts.getPosition ? parts.getPosition : _mixer_get_position,
      .set_position = _mixer_set_position,

      .get_volume = _mixer_get_volume,
      .set_volume = _mixer_set_volume,
      .ramp_volume = _mixer_ramp_volume,
      .stop_volume_ramp = _mixer_stop_volume_ramp,

      .get_frequency = _mixer_get_frequency,
      .set_frequency = _mixer_set_frequency,
      .sweep_frequency = _mixer_sweep_frequency,
      .stop_frequency_sweep = _mixer_stop_frequency_sweep,

      .get_pan = _mixer_get_pan,
      .set_pan = _mixer_set_pan,
      .sweep_pan = _mixer_sweep_pan,
      .stop_pan_sweep = _mixer_stop_pan_sweep,

      .set_echo = _mixer_set_echo,
      .set_tremolo = _mixer_set_tremolo,
      .set_vibrato = _mixer_set_vibrato,

      .rec_cap_bits = 0,
      .rec_cap_stereo = 0,
      .rec_cap_rate = nullptr,
      .rec_cap_parm = nullptr,
      .rec_source = nullptr,
      .rec_start = nullptr,
      .rec_stop = nullptr,
      .rec_read = nullptr,
  };
}

namespace {

void registerDriver(DIGI_DRIVER& driver, bool first) {
  // The list exists only between the start-up and the shut-down of a Unix
  // system driver; the library rebuilds it on every allegro_init.
  if (!system_driver || !_unix_digi_driver_list) return;
  // The list ends at an entry with a null driver. The id decides: a second driver with an id
  // already listed is left out.
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == driver.id) return;
  }
  // The list keeps the driver's address, so the driver must live as long as the list does.
  // Registering A first and then B, both at the head, leaves B ahead of A.
  _unix_register_digi_driver(driver.id, &driver, TRUE, first ? TRUE : FALSE);
}

}  // namespace

void registerDriverFirst(DIGI_DRIVER& driver) { registerDriver(driver, true); }

void registerDriverLast(DIGI_DRIVER& driver) { registerDriver(driver, false); }
