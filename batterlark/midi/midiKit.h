#ifndef BATTERLARK_BATTERLARK_MIDI_MIDIKIT_H
#define BATTERLARK_BATTERLARK_MIDI_MIDIKIT_H

#include <cstdint>

class iniReader;
struct instrument;

// What an instrument of the kit makes of MIDI input, read from its category.
// A record of zeros is a kit's without the entries: any channel, a straight
// velocity line through 0, any pedal position.
struct midiEntries {
  int channel;           // 1 to 16: only notes on this channel play it; 0: any channel
  double velocityCurve;  // the exponent from velocity to volume, below 1 louder soft hits; 0: 1
  bool floorGiven;       // else the volume of velocity 1 is volume / 127
  int velocityFloor;     // the volume of velocity 1
  bool pedalGiven;       // else it plays at any pedal position
  int pedalLow;          // the range of hi-hat pedal (CC 4) positions it plays in
  int pedalHigh;
  bool pedalNote;  // the pedal closing into its range plays it
};

// Reads channel, velocitycurve, velocityfloor, pedal and pedalnote from the
// category the reader has selected. A value that makes no sense keeps the
// default.
midiEntries readMidiEntries(iniReader& kit);

// Parses a pedal range "low-high" of CC values 0 to 127, low at most high.
bool parsePedalRange(const char* text, int& low, int& high);

// The volume (the library's 0 to 255 scale) of a MIDI hit at velocity 1 to
// 127 on an instrument of the given volume: the floor at velocity 1, the
// volume at 127, and between them the curve
//   floor + (volume - floor) * ((velocity - 1) / 126) ^ curve.
// With the default floor (volume / 127) and curve 1 that is volume *
// velocity / 127.
int velocityVolume(int volume, int velocity, const midiEntries& m);

// Whether an instrument plays a note on a channel (1 to 16).
bool answersChannel(const midiEntries& m, int channel);
// Whether it plays with the pedal at position (0 to 127).
bool answersPedal(const midiEntries& m, int position);

// A second note the General MIDI kit sounds for an instrument when no
// instrument of the kit has that note: KICK1 (36) also plays 35, the
// acoustic bass drum that many pads send for the kick. 0 for none.
int fallbackNoteOf(const instrument& r);

#endif
