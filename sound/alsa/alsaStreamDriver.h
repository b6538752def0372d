#ifndef BATTERLARK_SOUND_ALSASTREAMDRIVER_H
#define BATTERLARK_SOUND_ALSASTREAMDRIVER_H

#include <allegro.h>

#include <cstdint>

// A digital sound driver for the library that runs its software mixer on a
// thread of its own and feeds ALSA in short writes, so that a started sample
// reaches the device within a few milliseconds instead of waiting for the
// library's 10 ms background tick and a long device queue. The library's
// mixer mixes blocks of 64 frames whatever the period, so that fades step
// and starts given a moment of their own (auto-play beats, startDue.h)
// land within a block of it at any queue length.
//
// The thread asks for real-time scheduling, from the system or else from the
// desktop's RealtimeKit service; where neither grants it, the thread runs at
// plain priority with a longer period, and one line on stderr says so and
// why. A queue that keeps running dry grows, and comes back down in the
// silences once it holds there (QueuePolicy). A device that fails or stops answering is closed,
// reported on stderr, and reopened until it answers again; sound goes on
// from where the voices are by then.
//
// Its ID is its own ("ASTR"): a settings file that forces the library's own
// driver with digi_card = ALSA still gets that driver; digi_card = ASTR
// forces this one.
//
// Settings, in the [sound] section of the library's settings file:
//   alsa_device          the ALSA PCM to open (shared with the library's own
//                        ALSA driver); default "default"
//   alsa_stream_period   frames written at a time, one ALSA period;
//                        default 32 through a sound server's ALSA plugin
//                        (PipeWire, PulseAudio), 64 on other devices (1.5
//                        ms at 44100 Hz), or 256 when the thread runs at
//                        plain priority
//   alsa_stream_periods  periods the device queue holds at first; default 2;
//                        doubled while the device keeps running dry (a
//                        busy machine, a server consuming more per cycle
//                        than the queue holds), halved again in silence
//   alsa_stream_priority real-time priority of the mixing thread, 1 to 99
//                        (RealtimeKit may grant less); the main loop asks
//                        for half of it; 0 leaves both at plain priority;
//                        default 10
//   alsa_stream_pause_after  milliseconds of silence after which the device
//                        is stopped until a voice starts or a playing one
//                        turns audible, so that an idle program's mixing
//                        wakes only every 10 ms while a voice plays, about
//                        once a second while none does; 0 never stops it;
//                        default 1000
//   sound_freq           the library's own rate setting; default 44100
// The output is always 16-bit signed stereo in the machine's byte order.
const int DIGI_ALSA_STREAM = AL_ID('A', 'S', 'T', 'R');

// The same stream on no device, which autodetection comes to after every
// other driver: the mix goes on by the clock, unheard, so that a recording
// of it (see setMixedBlockTap) holds what is played. digi_card = CLCK forces
// it.
const int DIGI_CLOCK_STREAM = AL_ID('C', 'L', 'C', 'K');

// Puts the driver at the head of the library's list of digital drivers, so
// that install_sound(DIGI_AUTODETECT, ...) tries it first, and the stream on
// no device at its tail; when it cannot open its device, detection goes on
// to the library's own drivers and finally to the stream on no device. A
// device that does not open is noted (see noteMissingDevice). Call it after allegro_init and before install_sound.
// A second call adds nothing, and without a Unix system driver (the library
// not initialised, or SYSTEM_NONE) the call does nothing.
void registerAlsaStreamDriver();

// The real-time priority the mixing thread asks for: the
// alsa_stream_priority setting, or its default.
int alsaStreamPrioritySetting();

#endif
