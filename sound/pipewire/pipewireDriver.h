#ifndef BATTERLARK_SOUND_PIPEWIREDRIVER_H
#define BATTERLARK_SOUND_PIPEWIREDRIVER_H

#include <allegro.h>

// A digital sound driver for the library that plays as a PipeWire stream:
// the graph asks the stream for a buffer each cycle, and the library's
// software mixer fills exactly the frames asked for, on the graph's
// real-time thread, so that a started sample is heard one quantum later,
// whatever quantum the graph runs at and however it changes. libpipewire is
// opened at run time: where it is missing, or no daemon answers, detection
// fails and the next driver is tried.
//
// The stream's node is named "batterlark" (media.category Playback,
// media.role Production); a session manager links it to the default output.
// It plays at the graph's rate as the daemon states it when the driver is
// installed; should the graph later run at another, PipeWire converts.
// Beside it, on the same connection, the MIDI input's node batterlark-midi
// (pipewireMidiInput.h), made with every stream and gone with it.
//
// Settings, in the [sound] section of the library's settings file:
//   pipewire_latency  the stream's node.latency, the quantum it asks the
//                     graph for, as frames/rate; default 64/48000. The graph
//                     uses the smallest its clients ask for, within its
//                     minimum and maximum quantum
//   pipewire_idle     seconds without sound after which the stream is made
//                     inactive, so that the graph may suspend; the next
//                     start makes it active again; 0 never; default 30
//   pipewire_library  the file name libpipewire is opened by; default
//                     libpipewire-0.3.so.0
// A start given a due time (see setNextStartDue) is held back and made with
// the block that holds it. When the daemon goes away, the driver goes on
// mixing in silence on the system clock, so that voices end on time, and
// connects again, with back-off, once a daemon answers.
const int DIGI_PIPEWIRE_STREAM = AL_ID('P', 'W', 'S', 'T');

// The mixer's block, whatever the graph's quantum: a start held back for its
// moment goes into the mix at a block's first frame, so it sounds within
// half a block (0.17 ms at 48 kHz) of its time. A multiple of 16, the step
// of the mixer's volume ramps, which a shorter block would speed up.
const int PIPEWIRE_BLOCK_FRAMES = 16;

// Puts the driver at the head of the library's list of digital drivers, so
// that install_sound(DIGI_AUTODETECT, ...) tries it before those already
// there. Call it after allegro_init and before install_sound: after the ALSA
// driver's registration and before the JACK driver's, for JACK, PipeWire,
// ALSA in that order. A second call adds nothing, and without a Unix system
// driver the call does nothing.
void registerPipewireDriver();

// Times the driver connected to a daemon again after losing it, since it
// was last installed.
int pipewireDriverReconnects();

// Whether the installed driver's stream is active: false after the idle time
// without sound, until the next start, and while no daemon answers.
bool pipewireStreamActive();

#endif
