#include "mixerDriver.h"

#include <allegro/internal/aintern.h>
#include <allegro/platform/aintunix.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "soundDiagnostics.h"

namespace {

std::atomic<mixedBlockTap> blockTap{nullptr};
std::atomic<unsigned> blockRate{0};
std::atomic<bool> startsWait{false};
// Set once the ring-out has taken the mixing over; the drivers' mixing calls
// under way.
std::atomic<bool> ringingOut{false};
std::atomic<int> driversMixing{0};
// Per thread: the library's own threads start voices too (its MIDI player
// on its timer), and none of those may take a due time meant for a sample
// that the main thread plays.
thread_local int64_t nextStartDue = 0;

}  // namespace

void setMixedBlockTap(mixedBlockTap tap) { blockTap.store(tap, std::memory_order_release); }

unsigned mixedBlockRate() { return blockRate.load(std::memory_order_acquire); }

void setMixedBlockRate(unsigned rate) { blockRate.store(rate, std::memory_order_release); }

void tapMixedBlock(const int16_t* samples, unsigned long frames) {
  driversMixing.fetch_add(1);
  if (!ringingOut.load()) {
    if (mixedBlockTap tap = blockTap.load(std::memory_order_acquire)) tap(samples, frames);
  }
  driversMixing.fetch_sub(1);
}

bool mixAndTap(int16_t* block, unsigned long frames) {
  // Counted in before the look at ringingOut, and the ring-out sets it before
  // it looks at the count: one of the two always sees the other.
  driversMixing.fetch_add(1);
  if (ringingOut.load()) {
    driversMixing.fetch_sub(1);
    std::fill(block, block + 2 * frames, 0);
    return false;
  }
  _mix_some_samples(reinterpret_cast<uintptr_t>(block), 0, TRUE);
  if (mixedBlockTap tap = blockTap.load(std::memory_order_acquire)) tap(block, frames);
  driversMixing.fetch_sub(1);
  return true;
}

void ringOutIntoTap(int ms) {
  const unsigned rate = mixedBlockRate();
  if (ms <= 0 || rate == 0 || !digi_driver || !digi_driver->buffer_size || ringingOut.exchange(true)) return;
  // A block the driver is mixing now goes to the tap before the ring does.
  while (driversMixing.load() > 0) std::this_thread::yield();
  const mixedBlockTap tap = blockTap.load(std::memory_order_acquire);
  const unsigned long blockFrames = static_cast<unsigned long>(digi_driver->buffer_size());
  if (!tap || blockFrames == 0) return;
  auto sounding = [] {
    for (int voice = 0; voice < digi_driver->voices; ++voice) {
      if (_mixer_get_position(voice) >= 0) return true;
    }
    return false;
  };
  std::vector<int16_t> block(2 * blockFrames);
  unsigned long left = static_cast<unsigned long>(static_cast<uint64_t>(rate) * ms / 1000);
  while (left > 0 && sounding()) {
    _mix_some_samples(reinterpret_cast<uintptr_t>(block.data()), 0, TRUE);
    const unsigned long frames = std::min(left, blockFrames);
    tap(block.data(), frames);
    left -= frames;
  }
}

bool startsCanWait() { return startsWait.load(std::memory_order_acquire); }

void setStartsCanWait(bool can) { startsWait.store(can, std::memory_order_release); }

void setNextStartDue(int64_t dueNs) { nextStartDue = dueNs; }

int64_t takeNextStartDue() {
  const int64_t due = nextStartDue;
  nextStartDue = 0;
  return due;
}

int deviceNotFound(const std::string& why) {
  noteMissingDevice(why);
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, why.c_str());
  return FALSE;
}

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
  for (const _DRIVER_INFO* entry = _unix_digi_driver_list; entry->driver; ++entry) {
    if (entry->id == driver.id) return;
  }
  _unix_register_digi_driver(driver.id, &driver, TRUE, first ? TRUE : FALSE);
}

}  // namespace

void registerDriverFirst(DIGI_DRIVER& driver) { registerDriver(driver, true); }

void registerDriverLast(DIGI_DRIVER& driver) { registerDriver(driver, false); }
