/*
 * Runs the library's start-up steps and turns a failure into one line on stderr and a false
 * result. startLibrary has to succeed first, since the other two steps call into the library it
 * sets up. It takes its reason from whyNoLibrary, the others from libraryError with a fallback
 * text.
 */
#include "startUp.h"

#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "programWindow.h"

namespace {

// The library's error text, or fallback where it left none.
std::string libraryError(const char* fallback) { return *allegro_error ? allegro_error : fallback; }

}  // namespace

void tellStartFailure(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

std::string whyNoLibrary(const char* display, const std::string& libraryError) {
  // The library's own text comes first; the display is named as the cause only without one, and an
  // empty DISPLAY counts as unset.
  if (!libraryError.empty()) return "cannot start the Allegro library: " + libraryError;
  if (!display || !*display) return "cannot open a window: no X display (DISPLAY is not set)";
  return std::string("cannot open a window: no X display answers at ") + display + " (DISPLAY)";
}

bool startLibrary() {
  if (allegro_init() == 0) return true;
  // allegro_init leaves no text of its own when it cannot reach the display.
  tellStartFailure(whyNoLibrary(std::getenv("DISPLAY"), allegro_error));
  return false;
}

bool startKeyboard() {
  if (install_keyboard() >= 0) return true;
  tellStartFailure("cannot read the keyboard: " + libraryError("no keyboard driver answered"));
  return false;
}

bool startWindow(const char* title) {
  if (openWindow(title)) return true;
  tellStartFailure("cannot open a window: " + libraryError("the library has no windowed mode here"));
  return false;
}
