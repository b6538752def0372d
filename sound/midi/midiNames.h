#ifndef BATTERLARK_SOUND_MIDI_MIDINAMES_H
#define BATTERLARK_SOUND_MIDI_MIDINAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

// The line the key-name tool shows for a MIDI message as it arrives, so
// that a user finds the notes and controllers a pad sends as they find key
// names: "note 38 velocity 100 channel 10", "controller 4 value 64 channel
// 10", "aftertouch 49 pressure 90 channel 10". Empty for a message that
// names nothing a kit can bind: a note-off (or a note-on of velocity 0) and
// anything but the channel messages the inbox keeps.
std::string midiMessageName(const uint8_t* bytes, size_t size);

#endif
