// The JACK driver's MIDI input timed against a real jackd (jackMidiRig.h):
// a note sent at a chosen frame is to sound one period later.

#include <cstdio>
#include <string>
#include <vector>

#include "jackMidiRig.h"

namespace {

// A note is to sound one period after the frame it was sent at, within the
// mixer's block (JACK_BLOCK_FRAMES).
const int TOLERANCE = 16;
// A note off its frame where the server stumbled is sent again, this many
// times at most.
const int TAKES = 5;

class JackMidiInputTest : public JackMidiRigTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startRig());
    ASSERT_NO_FATAL_FAILURE(installDriver("connect = rig:midi_out\n"));
  }
};

TEST_F(JackMidiInputTest, ANoteSoundsOnePeriodAfterTheFrameItWasSentAt) {
  ASSERT_TRUE(eventually(milliseconds(3000), [&] {
    return jack_port_connected_to(jack_port_by_name(rig.sender, "rig:midi_out"), "batterlark:midi_in");
  })) << "[midi] connect did not connect the input";
  std::vector<std::string> lates;
  int retaken = 0;
  // Note 0 is not judged: the first note after start-up pays for the first
  // run of the play path (its pages, the library's lazy binding) and may
  // miss its period.
  for (int i = 0; i <= 40; ++i) {
    const int frame = (i * 23) % PERIOD;
    for (int take = 1;; ++take) {
      const int xrunsBefore = rig.xruns;
      int64_t sent = -1, onset = -1;
      ASSERT_NO_FATAL_FAILURE(sendAndHear(frame, i, sent, onset));
      const int64_t late = onset - sent;
      if (i == 0 || (late >= PERIOD - TOLERANCE && late <= PERIOD + TOLERANCE)) break;
      // The note is sent again only where the server stumbled in its
      // cycles (the one it was sent in to the one after it was to sound),
      // by its own times or an xrun: a fault of the driver's shows where
      // the server ran evenly, or on every take.
      const bool stumbled = rig.xruns != xrunsBefore || rig.stumbledBetween(sent, sent - frame + 2 * PERIOD);
      if (stumbled && take < TAKES) {
        ++retaken;
        continue;
      }
      lates.push_back("note " + std::to_string(i) + " at frame " + std::to_string(frame) + ": " +
                      std::to_string(late) + " frames" + (stumbled ? " (the server stumbled on every take)" : ""));
      break;
    }
  }
  std::printf("notes sent again where the server stumbled: %d\n", retaken);
  std::string all;
  for (const std::string& late : lates) all += late + "; ";
  EXPECT_TRUE(lates.empty()) << lates.size() << " notes off one period +-" << TOLERANCE << ": " << all;
  EXPECT_EQ(midiInbox().dropped(), 0);
}

}  // namespace
