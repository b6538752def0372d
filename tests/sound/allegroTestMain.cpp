#include <allegro.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// The sound tests need the library's loaders and sample player but neither a
// display nor a sound card: allegro_init would fail without a display, so the
// library starts with no system driver and the silent sound drivers.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
    std::fprintf(stderr, "install_allegro failed: %s\n", allegro_error);
    return 1;
  }
  if (install_sound(DIGI_NONE, MIDI_NONE, nullptr) != 0) {
    std::fprintf(stderr, "install_sound failed: %s\n", allegro_error);
    return 1;
  }
  return RUN_ALL_TESTS();
}
