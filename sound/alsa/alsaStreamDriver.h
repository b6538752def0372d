#ifndef BATTERLARK_SOUND_ALSASTREAMDRIVER_H
#define BATTERLARK_SOUND_ALSASTREAMDRIVER_H

#include <allegro.h>

#include <cstdint>

// A digital sound driver for the library that runs its software mixer on a
// thread of its own and feeds ALSA in short writes, so that a started sample
// reaches the device within a few milliseconds instead of waiting for the
// library's 10 ms background tick and a long device queue.
//
// The thread asks for real-time scheduling, from the system or else from the
// desktop's RealtimeKit service; where neither grants it, the device queue
// is made long enough to keep playing at plain priority, and one line on
// stderr says so and why. A device that fails or stops answering is closed,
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
//   alsa_stream_period   frames mixed and written at a time, one ALSA period;
//                        default 32 through a sound server's ALSA plugin
//                        (PipeWire, PulseAudio), 64 on other devices (1.5
//                        ms at 44100 Hz), or 256 when the thread runs at
//                        plain priority
//   alsa_stream_periods  periods the device queue holds; default 2, or at
//                        plain priority as many as make 139 ms; doubled
//                        while the device keeps running dry (a server
//                        taking more per cycle than the queue holds).
//                        Through PipeWire the queue holds 64 periods, of
//                        which only these are kept filled, grown in the
//                        same way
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
//   alsa_stream_keep_running  milliseconds for which PipeWire's stream is
//                        not stopped by that pause but fed silence ahead
//                        (taken back for the next sound), so that the
//                        server keeps its short cycle and the first hit
//                        after silence is as quick as any; 0 stops it at
//                        once; default 30000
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

// Asks real-time scheduling for the calling thread (the program's main
// loop, which plays the keys and the auto-play beats) below the mixing
// thread's priority, so that both are served on time on a busy machine.
// Processes it starts (the library's message boxes) run at plain priority.
// Where it is refused, the thread stays as it was.
void raiseMainLoopPriority();

#endif
