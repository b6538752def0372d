#ifndef BATTERLARK_SOUND_SOUNDDIAGNOSTICS_H
#define BATTERLARK_SOUND_SOUNDDIAGNOSTICS_H

#include <string>

// The sound libraries' own diagnostics, and what the detection of a device
// found. ALSA and JACK print what they meet on stderr in their own words:
// a machine with no sound card got seventeen lines of them from one start.
// They are kept quiet; the drivers tell in a few words what happened, and
// the program says it once. With BATTERLARK_SOUND_DEBUG set (to anything
// but "" or "0"), the libraries' lines go to stderr as they print them.

// Sends ALSA's diagnostics through the program. Call it before the first
// ALSA call (install_sound); a second call does nothing more.
void quietAlsaLibrary();

// Whether the libraries' own lines are wanted on stderr.
bool soundLibrariesSpeak();

// For JACK's error and info callbacks: the line goes to stderr only when
// the libraries' lines are wanted.
void soundLibraryMessage(const char* library, const char* text);

// While one lives, ALSA's diagnostics on the calling thread are kept, so
// that a failure can be told in the program's words.
class alsaDiagnosticsHeard {
 public:
  alsaDiagnosticsHeard();
  ~alsaDiagnosticsHeard();
  alsaDiagnosticsHeard(const alsaDiagnosticsHeard&) = delete;
  alsaDiagnosticsHeard& operator=(const alsaDiagnosticsHeard&) = delete;
  // Every line heard so far, one a line.
  std::string text() const;
};

// Why an ALSA device did not open, in a few words ("no card", "no such
// device", "in use by another program"): error is the negative errno that
// snd_pcm_open gave, heard what ALSA said meanwhile.
std::string alsaOpenFailure(int error, const std::string& heard);

// The devices the detection tried and found missing, each in a few words
// ("JACK: no server"), in the order tried; forgotten before a detection.
void noteMissingDevice(const std::string& what);
void forgetMissingDevices();
// "JACK: no server; ALSA default: no card".
std::string missingDevices();

#endif
