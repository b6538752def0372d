#include "soundDiagnostics.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The lines heard on this thread while an alsaDiagnosticsHeard lives;
// ALSA calls the handler on whatever thread meets the trouble.
thread_local bool listening = false;
thread_local std::vector<std::string> heardLines;

std::mutex missingLock;
std::vector<std::string> missing;

void handleAlsaDiagnostic(const char* file, int line, const char* function, int error, const char* format,
                          ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (listening) heardLines.emplace_back(text);
  if (!soundLibrariesSpeak()) return;
  // As ALSA's own handler prints it.
  std::fprintf(stderr, "ALSA lib %s:%i:(%s) %s%s%s\n", file, line, function, text, error ? ": " : "",
               error ? snd_strerror(error) : "");
}

bool mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

void quietAlsaLibrary() { snd_lib_error_set_handler(handleAlsaDiagnostic); }

bool soundLibrariesSpeak() {
  const char* wanted = std::getenv("BATTERLARK_SOUND_DEBUG");
  return wanted && *wanted && std::strcmp(wanted, "0") != 0;
}

void soundLibraryMessage(const char* library, const char* text) {
  if (soundLibrariesSpeak()) std::fprintf(stderr, "%s: %s\n", library, text);
}

alsaDiagnosticsHeard::alsaDiagnosticsHeard() {
  listening = true;
  heardLines.clear();
}

alsaDiagnosticsHeard::~alsaDiagnosticsHeard() {
  listening = false;
  heardLines.clear();
}

std::string alsaDiagnosticsHeard::text() const {
  std::string all;
  for (const std::string& line : heardLines) all += line + "\n";
  return all;
}

std::string alsaOpenFailure(int error, const std::string& heard) {
  // ALSA's default device and the hw: names resolve to a card by its
  // number; with none there, the name itself then goes unknown.
  if (error == -ENODEV || mentions(heard, "cannot find card") || mentions(heard, "Cannot get card index"))
    return "no card";
  if (error == -ENOENT) return "no such device";
  if (error == -EBUSY) return "in use by another program";
  return snd_strerror(error);
}

void noteMissingDevice(const std::string& what) {
  std::lock_guard<std::mutex> lock(missingLock);
  missing.push_back(what);
}

void forgetMissingDevices() {
  std::lock_guard<std::mutex> lock(missingLock);
  missing.clear();
}

std::string missingDevices() {
  std::lock_guard<std::mutex> lock(missingLock);
  std::string all;
  for (const std::string& what : missing) all += (all.empty() ? "" : "; ") + what;
  return all;
}
