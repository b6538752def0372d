#ifndef BATTERLARK_SOUND_JACK_JACKMIDIINPUT_H
#define BATTERLARK_SOUND_JACK_JACKMIDIINPUT_H

#include <cstdint>

#include "jackLibrary.h"

// The JACK driver's MIDI input: a port midi_in on the driver's client whose
// events go to the MIDI inbox (midiInbox.h) while the program listens to
// MIDI, each due at its own frame of the period after the one it arrived
// in, so that every note sounds exactly one period after it was sent.
//
// Setting, in the [midi] section of the library's settings file:
//   connect   the JACK ports to connect midi_in to, separated by commas;
//             absent: every physical MIDI output, and each that appears
//             later; present but empty: none

// Reads [midi] connect; on the thread that installs the sound, as the
// library's settings are read nowhere else.
void readMidiInputTargets();

// Registers midi_in on client: null where the library or the server cannot
// (the driver then plays on without MIDI input).
jack_port_t* registerMidiInput(const JackLibrary& jack, jack_client_t* client);

// In the process callback: hands this cycle's events to the inbox. The
// cycle's first frame sounds at cycleStartNs; frames a period, at rate.
void readMidiInput(const JackLibrary& jack, jack_port_t* port, uint32_t frames, int64_t cycleStartNs,
                   unsigned rate);

// The start of a cycle on CLOCK_MONOTONIC that keeps the frame count: when
// the cycle follows the last one without a gap (`follows`), the previous
// cycle's start plus its length (expectedNs), pulled towards the estimate
// the server's times give (estimateNs) by 1/STEADY_PULL of their
// difference, so that it follows the device's clock without taking on each
// wake-up's lateness; otherwise, or when the two lie more than a period
// apart, the estimate. A note placed at a frame of the next period from
// this cycle's start then sounds within a frame of it; with the estimate
// alone it moves by the lateness of either cycle's wake-up.
const int STEADY_PULL = 64;
int64_t steadyCycleStartNs(int64_t estimateNs, int64_t expectedNs, int64_t periodNs, bool follows);

// Connects midi_in to its targets; those not there yet (and, by default,
// physical outputs that appear) are connected by a later call, which the
// driver makes when ports appear. Off the process thread.
void connectMidiInput(const JackLibrary& jack, jack_client_t* client, jack_port_t* port, bool firstTry);

#endif
