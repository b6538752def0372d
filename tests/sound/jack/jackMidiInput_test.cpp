// The JACK driver's MIDI input timed against a real jackd (jackMidiRig.h):
// a note sent at a chosen frame is to sound one period later.

#include <cstdio>
#include <string>
#include <vector>

#include "jackMidiRig.h"
#include "notesOnTime.h"

namespace {

// A note is to sound one period after the frame it was sent at, within the
// mixer's block (JACK_BLOCK_FRAMES).
const int TOLERANCE = 16;
// A note off its frame where the server stumbled is sent again, this many
// times at most (notesOnTime.h).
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
  const std::vector<std::string> lates = notesOffTime(41, TOLERANCE, TAKES, [&](int i) {
    NoteTake note;
    note.at = static_cast<uint32_t>((i * 23) % PERIOD);
    const int xrunsBefore = rig.xruns;
    int64_t sent = -1, onset = -1;
    sendAndHear(static_cast<int>(note.at), i, sent, onset);
    if (HasFatalFailure()) return note;
    note.heard = true;
    note.lateFrames = static_cast<double>(onset - sent);
    note.wantedFrames = PERIOD;
    // The server stumbled in its cycles (the one the note was sent in to
    // the one after it was to sound), by its own times or an xrun.
    note.stumbled = rig.xruns != xrunsBefore || rig.stumbledBetween(sent, sent - note.at + 2 * PERIOD);
    return note;
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(lates.empty()) << lates.size() << " notes off one period +-" << TOLERANCE << ": " << joined(lates);
  EXPECT_EQ(midiInbox().dropped(), 0);
}

}  // namespace
