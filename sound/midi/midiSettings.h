#ifndef BATTERLARK_SOUND_MIDI_MIDISETTINGS_H
#define BATTERLARK_SOUND_MIDI_MIDISETTINGS_H

#include <string>
#include <vector>

// The ports [midi] connect names (in the library's settings file), split at
// commas with blanks around each trimmed; `present` tells whether the entry
// is there at all, so that an empty one can mean "none". Read it on the
// thread that installed the library.
std::vector<std::string> midiConnectTargets(bool& present);

// The same for any entry of a list of ports (jack_connect in [sound]).
std::vector<std::string> portListSetting(const char* section, const char* name, bool& present);

// A comma-separated list, each item trimmed of blanks; empty items dropped.
std::vector<std::string> splitPortList(const std::string& list);

#endif
