/*
 * Builds the table through which the library calls a sound driver, and records why a device was
 * not found. The driver's own functions cover detection, start-up, shut-down, buffer size and
 * voice starts; the other voice calls go to the software mixer, though a driver may replace four
 * of them. The mixer volume and recording entries stay null or zero.
 */
#include "driverTable.h"

#include <allegro/internal/aintern.h>

#include "soundDiagnostics.h"

int deviceNotFound(const std::string& why) {
  noteMissingDevice(why);
  // Bounded by the size of the library's error buffer: a longer reason is cut to fit.
  ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, why.c_str());
  return FALSE;
}

// startVoice is copied as it stands, with no fallback to the mixer's own, so a driver must supply
// it along with the entries above it in the parts; only the four optional hooks are tested for
// null.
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
