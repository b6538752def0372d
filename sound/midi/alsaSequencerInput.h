#ifndef BATTERLARK_SOUND_MIDI_ALSASEQUENCERINPUT_H
#define BATTERLARK_SOUND_MIDI_ALSASEQUENCERINPUT_H

#include <alsa/asoundlib.h>

#include <cstdint>
#include <string>

// MIDI input through the ALSA sequencer, for when the sound does not play
// through JACK: a client (named as the program asks, e.g. "Batterlark")
// with one writable port, midi_in, subscribed to every hardware MIDI
// output, to each that appears later (the system's announce port tells),
// and to the ports that [midi] connect names. A thread of its own takes
// the events as they arrive, stamps them with the moment (CLOCK_MONOTONIC)
// and hands them to the MIDI inbox (midiInbox.h) due leadNs later, so that
// every note sounds the same time after it came.
//
// Setting, in the [midi] section of the library's settings file:
//   connect   sequencer ports to subscribe to besides the hardware ones,
//             separated by commas: "client:port", by number or name

// Starts the input; false, with the reason in why, where there is no
// sequencer (no /dev/snd/seq) or the client cannot be made. Reads the
// settings, so call it from the thread that installed the library.
bool startSequencerInput(const char* clientName, int64_t leadNs, std::string& why);
// Ends the thread and closes the client; nothing when none runs.
void stopSequencerInput();

// The three bytes of the MIDI message a sequencer event is (note-on and -off,
// polyphonic aftertouch, controller); false for any other event.
bool sequencerEventBytes(const snd_seq_event_t& event, uint8_t bytes[3]);

// Whether a port of these capabilities and type is a hardware MIDI output
// that the input subscribes to by itself.
bool isHardwareOutput(unsigned capability, unsigned type);

#endif
