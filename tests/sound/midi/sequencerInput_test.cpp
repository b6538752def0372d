// The ALSA sequencer input: its events as the MIDI messages they are, the
// ports it subscribes to by itself, and the inbox's ring, without a
// sequencer; then, where the machine has one (/dev/snd/seq), the client
// itself with a sender of the test's own. Without a sequencer that case is
// skipped, and says so.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>
#include <vector>

#include "alsaSequencerInput.h"
#include "midiInbox.h"
#include "midiNames.h"

namespace {

snd_seq_event_t noteEvent(snd_seq_event_type_t type, int channel, int note, int velocity) {
  snd_seq_event_t event{};
  event.type = type;
  event.data.note.channel = static_cast<unsigned char>(channel);
  event.data.note.note = static_cast<unsigned char>(note);
  event.data.note.velocity = static_cast<unsigned char>(velocity);
  return event;
}

TEST(SequencerEventsTest, AreTheMessagesTheyStandFor) {
  struct {
    const char* what;
    snd_seq_event_t event;
    bool kept;
    uint8_t bytes[3];
  } cases[] = {
      {"note-on", noteEvent(SND_SEQ_EVENT_NOTEON, 9, 38, 100), true, {0x99, 38, 100}},
      {"note-off", noteEvent(SND_SEQ_EVENT_NOTEOFF, 0, 38, 0), true, {0x80, 38, 0}},
      {"polyphonic aftertouch", noteEvent(SND_SEQ_EVENT_KEYPRESS, 9, 49, 90), true, {0xA9, 49, 90}},
      {"a note event of no note kind", noteEvent(SND_SEQ_EVENT_NOTE, 9, 38, 100), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t bytes[3] = {};
    ASSERT_EQ(sequencerEventBytes(c.event, bytes), c.kept);
    if (!c.kept) continue;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bytes[i], c.bytes[i]) << "byte " << i;
  }
  snd_seq_event_t pedal{};
  pedal.type = SND_SEQ_EVENT_CONTROLLER;
  pedal.data.control.channel = 9;
  pedal.data.control.param = 4;
  pedal.data.control.value = 127;
  uint8_t bytes[3] = {};
  ASSERT_TRUE(sequencerEventBytes(pedal, bytes));
  EXPECT_EQ(bytes[0], 0xB9);
  EXPECT_EQ(bytes[1], 4);
  EXPECT_EQ(bytes[2], 127);
}

TEST(SequencerPortsTest, OnlyHardwareMidiOutputsAreTakenByThemselves) {
  const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
  const unsigned hardware = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;
  struct {
    const char* what;
    unsigned capability, type;
    bool taken;
  } cases[] = {
      {"a pad's USB port", readable | SND_SEQ_PORT_CAP_WRITE, hardware, true},
      {"a program's output", readable, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION, false},
      {"an input only", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, hardware, false},
      {"readable, not subscribable", SND_SEQ_PORT_CAP_READ, hardware, false},
      {"hidden", readable | SND_SEQ_PORT_CAP_NO_EXPORT, hardware, false},
      {"a synthesizer, no MIDI port", readable, SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_SYNTH, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isHardwareOutput(c.capability, c.type), c.taken);
  }
}

TEST(MidiInboxTest, KeepsPlayableMessagesInOrderAndDropsWhenFull) {
  MidiInbox inbox;
  const uint8_t note[3] = {0x99, 38, 100}, clock[1] = {0xF8}, program[2] = {0xC9, 3};
  inbox.push(clock, 1, 1);
  inbox.push(program, 2, 2);
  for (size_t i = 0; i < MidiInbox::CAPACITY + 5; ++i) inbox.push(note, 3, static_cast<int64_t>(i));
  EXPECT_EQ(inbox.dropped(), 5);
  MidiMessage m;
  for (size_t i = 0; i < MidiInbox::CAPACITY; ++i) {
    ASSERT_TRUE(inbox.pop(m));
    ASSERT_EQ(m.dueNs, static_cast<int64_t>(i)) << "out of order";
  }
  EXPECT_FALSE(inbox.pop(m));
}

// What the key-name tool shows for each message a pad may send; the
// channel counts from 1, as the kit's channel entry does.
TEST(MidiNamesTest, NotesAndControllersAreNamedOthersNot) {
  struct {
    std::vector<uint8_t> bytes;
    const char* name;
  } cases[] = {
      {{0x99, 38, 100}, "note 38 velocity 100 channel 10"},
      {{0x90, 36, 1}, "note 36 velocity 1 channel 1"},
      {{0xB9, 4, 64}, "controller 4 value 64 channel 10"},
      {{0xAF, 49, 90}, "aftertouch 49 pressure 90 channel 16"},
      {{0x99, 38, 0}, ""},    // a note-off in running status
      {{0x89, 38, 64}, ""},   // note-off
      {{0xE9, 0, 64}, ""},    // pitch bend: nothing a kit binds
      {{0x99, 38}, ""},       // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(midiMessageName(c.bytes.data(), c.bytes.size()), c.name);
}

// One writer and one reader at once, as the JACK callback and the MIDI
// thread: every message arrives whole and in order, or is counted dropped.
TEST(MidiInboxTest, AWriterAndAReaderAtOnceLoseNothingUncounted) {
  MidiInbox inbox;
  const int MESSAGES = 200000;
  std::thread writer([&] {
    for (int i = 0; i < MESSAGES; ++i) {
      const uint8_t note[3] = {0x99, static_cast<uint8_t>(i % 128), static_cast<uint8_t>(i / 128 % 128)};
      inbox.push(note, 3, i);
    }
  });
  int taken = 0;
  int64_t last = -1;
  MidiMessage m;
  while (taken + inbox.dropped() < MESSAGES) {
    if (!inbox.pop(m)) continue;
    ASSERT_GT(m.dueNs, last) << "out of order";
    ASSERT_EQ(m.bytes[1], m.dueNs % 128) << "a message torn";
    ASSERT_EQ(m.bytes[2], m.dueNs / 128 % 128) << "a message torn";
    last = m.dueNs;
    ++taken;
  }
  writer.join();
  EXPECT_FALSE(inbox.pop(m));
  EXPECT_EQ(taken + inbox.dropped(), MESSAGES);
}

// The client for real: a sender of the test's own subscribed to it plays a
// note, which reaches the inbox due the lead after it arrived.
TEST(SequencerClientTest, ANoteReachesTheInbox) {
  struct stat device;
  if (stat("/dev/snd/seq", &device) != 0) GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq)";
  std::string why;
  listenToMidi(true);
  ASSERT_TRUE(startSequencerInput("BatterlarkTest", 2000000, why)) << why;
  snd_seq_t* sender = nullptr;
  ASSERT_GE(snd_seq_open(&sender, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
  const int port = snd_seq_create_simple_port(sender, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t target;
  ASSERT_GE(snd_seq_parse_address(sender, &target, "BatterlarkTest:0"), 0);
  ASSERT_GE(snd_seq_connect_to(sender, port, target.client, target.port), 0);
  snd_seq_event_t event;
  snd_seq_ev_clear(&event);
  snd_seq_ev_set_source(&event, port);
  snd_seq_ev_set_subs(&event);
  snd_seq_ev_set_direct(&event);
  snd_seq_ev_set_noteon(&event, 9, 38, 100);
  const auto sent = std::chrono::steady_clock::now();
  snd_seq_event_output_direct(sender, &event);
  MidiMessage m{};
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    arrived = midiInbox().pop(m);
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  snd_seq_close(sender);
  stopSequencerInput();
  listenToMidi(false);
  ASSERT_TRUE(arrived) << "the note never reached the inbox";
  EXPECT_EQ(m.bytes[0], 0x99);
  const int64_t sentNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count();
  EXPECT_GE(m.dueNs, sentNs + 2000000);
  EXPECT_LT(m.dueNs, sentNs + 2000000 + 50000000);
}

}  // namespace
