// Keys and beats play on the main thread, MIDI hits on the MIDI input's:
// one player, and one kit, played from both at once.

#include <gtest/gtest.h>

#include <thread>

#include "playerFixture.h"

namespace {

const int HIHATCL = 25;
const int HIHATOP = 26;

// Every hit of both threads is played; in the threads build, no state of
// the player (the choke table, the humanizing generator, the layers' turns)
// is touched by both at a time.
TEST_F(ProcessInstrumentsTest, KeysAndMidiHitsPlayOneKitAtOnce) {
  std::vector<instrument> kit = {manual(HIHATCL, KEY_CODE_S), manual(HIHATOP, KEY_CODE_A)};
  for (instrument& r : kit) {
    r.chokeGroup = 1;
    r.humanize = 20;
  }
  KitPlayer player;
  const int HITS = 2000;
  std::thread pads([&] {
    for (int i = 0; i < HITS; ++i) player.midiHit(kit[1], 1 + i % 127, clockTimeNs(millisecondClock()));
  });
  int keys[KEY_CODES] = {};
  keys[KEY_CODE_S] = 1;
  for (int i = 0; i < HITS; ++i) player.process(kit.data(), static_cast<int>(kit.size()), keys, millisecondClock(), nullptr);
  pads.join();
  size_t open = 0, closed = 0;
  for (const PlayedSample& p : playedSamples) (p.slot == HIHATOP ? open : closed)++;
  EXPECT_EQ(open, static_cast<size_t>(HITS));
  EXPECT_EQ(closed, static_cast<size_t>(HITS));
}

}  // namespace
