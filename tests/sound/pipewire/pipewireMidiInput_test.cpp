// The PipeWire driver's MIDI input against the private daemon
// (pipewireMidiRig.h): which ports it links to, when a note is due, and the
// input made again when the daemon comes back.

#include "pipewireMidiInput.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "driverMessages.h"
#include "notesOnTime.h"
#include "pipewireDriver.h"
#include "pipewireMidiRig.h"

namespace {

// Whether a port is a target, without a daemon: by node:port, by alias, or
// as a physical port by default.
TEST(PipewireMidiTargetTest, PortsNamedOrPhysical) {
  struct Case {
    const char* what;
    PipewireGraphPort port;
    PipewireMidiTargets targets;
    bool target;
  };
  const PipewireGraphPort physical = {"Midi-Bridge", "Pads:(capture_0) Pads MIDI 1", "Pads:Pads MIDI 1", true};
  const PipewireGraphPort plain = {"sequencer", "midi_out", "", false};
  const Case cases[] = {
      {"physical, by default", physical, {{}, true}, true},
      {"plain, by default", plain, {{}, true}, false},
      {"physical, a list that names another", physical, {{"sequencer:midi_out"}, false}, false},
      {"named as node:port", plain, {{"other:x", "sequencer:midi_out"}, false}, true},
      {"named by its alias", physical, {{"Pads:Pads MIDI 1"}, false}, true},
      {"the node alone is no port", plain, {{"sequencer"}, false}, false},
      {"no alias matches an empty name", plain, {{""}, false}, false},
      {"physical, an empty list", physical, {{}, false}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isMidiTarget(c.port, c.targets), c.target) << c.what;
}

// A note is due at its own frame of the cycle after the one it was sent
// in, at the graph's quantum as the stream sets it and at one forced on it.
TEST_F(PipewireMidiTest, ANoteIsDueOnTheSameFrameOfTheNextCycle) {
  MidiSource& pads = graph.addSource("pads", true);
  ASSERT_TRUE(pads.ok());
  ASSERT_NO_FATAL_FAILURE(installWithMidi(""));
  ASSERT_TRUE(eventually(milliseconds(3000), [&] { return !graph.linkedTo(MIDI_IN).empty(); }))
      << "the physical port was not linked";
  ASSERT_TRUE(throughOnce(pads)) << "no note came through";
  for (int quantum : {0, 256}) {
    SCOPED_TRACE("forced quantum " + std::to_string(quantum));
    if (quantum) {
      ASSERT_TRUE(forceQuantum(quantum));
      ASSERT_TRUE(eventually(milliseconds(2000), [&] { return pads.quantum() == static_cast<uint32_t>(quantum); }));
    }
    // Due within a microsecond (0.05 frames) of that frame: both ends read
    // the same cycle's start.
    const std::vector<std::string> lates = notesOffTime(30, 0.05, 5, [&](int i) {
      NoteTake note;
      note.at = static_cast<uint32_t>(i * 23) % pads.quantum();
      const size_t from = recorder.frames();
      MidiSource::Sent sent;
      MidiMessage message = {};
      const std::string problem = sendAndReceive(pads, note.at, sent, message);
      note.heard = problem.empty() || problem == NOTE_LOST;
      note.lost = !problem.empty();
      if (!note.heard) ADD_FAILURE() << "note " << i << ": " << problem;
      note.lateFrames = (message.dueNs - sent.cycleNs) * 1e-9 * sent.rate - note.at;
      note.wantedFrames = sent.frames;
      // A node of the graph that runs after the next cycle began reads its
      // start: where the graph stumbled, a note is due a cycle late or lost.
      settle();
      note.stumbled = recorder.stumbles(from) > 0;
      if (!note.lost && (message.bytes[0] != 0x99 || message.bytes[1] != 38))
        ADD_FAILURE() << "note " << i << " came as " << int(message.bytes[0]) << " " << int(message.bytes[1]);
      return note;
    });
    EXPECT_TRUE(lates.empty()) << lates.size() << " notes not due one cycle after their frame: " << joined(lates);
  }
  ASSERT_TRUE(forceQuantum(0));
  EXPECT_EQ(midiInbox().dropped(), 0);
}

// The recorded sound: a note played as the drum program plays it sounds one
// cycle after the frame it was sent at, within the mixer's block, so the
// stream's cycle and the MIDI input's agree on when a cycle starts.
TEST_F(PipewireMidiTest, RecordedSoundOfANoteIsOneCycleAfterTheFrameItWasSentAt) {
  MidiSource& pads = graph.addSource("pads", true);
  ASSERT_TRUE(pads.ok());
  ASSERT_NO_FATAL_FAILURE(installWithMidi(""));
  ASSERT_TRUE(eventually(milliseconds(3000), [&] { return !graph.linkedTo(MIDI_IN).empty(); }));
  ASSERT_TRUE(throughOnce(pads));
  probe.adopt(makeProbeSample(RATE, RATE / 20));
  playNotes = true;
  const int takes = 5;
  const std::vector<std::string> lates = notesOffTime(31, PIPEWIRE_BLOCK_FRAMES, takes, [&](int i) {
    NoteTake note;
    note.at = static_cast<uint32_t>(i * 23) % pads.quantum();
    settle();
    const size_t from = recorder.frames();
    MidiSource::Sent sent;
    MidiMessage message;
    const std::string problem = sendAndReceive(pads, note.at, sent, message);
    if (problem == NOTE_LOST) {
      note.heard = note.lost = true;
      note.stumbled = recorder.stumbles(from) > 0;
      return note;
    }
    if (!problem.empty()) {
      ADD_FAILURE() << "note " << i << ": " << problem;
      return note;
    }
    size_t onsetFrame = SIZE_MAX;
    if (!eventually(milliseconds(2000), [&] { return (onsetFrame = onset(from, true)) < recorder.frames(); })) {
      ADD_FAILURE() << "note " << i << " never sounded";
      return note;
    }
    const int64_t sentNs = sent.cycleNs + static_cast<int64_t>(note.at) * 1000000000LL / sent.rate;
    note.heard = true;
    note.lateFrames = (recorder.playedAtNs(onsetFrame) - sentNs) * 1e-9 * sent.rate;
    note.wantedFrames = sent.frames;
    note.stumbled = recorder.stumbles(from) > 0;
    return note;
  });
  EXPECT_TRUE(lates.empty()) << lates.size() << " notes off one cycle +-" << PIPEWIRE_BLOCK_FRAMES << ": "
                             << joined(lates);
}

// Programs on PipeWire's JACK library see the input as batterlark:midi_in,
// the name it has under our JACK driver.
TEST_F(PipewireMidiTest, JackProgramsSeeBatterlarkMidiIn) {
  ASSERT_NO_FATAL_FAILURE(installWithMidi(""));
  const std::string listing = scratch + "/jack_lsp.txt";
  std::remove(listing.c_str());
  // jack_lsp names the server JACK_DEFAULT_SERVER does: PipeWire's library
  // takes it for the daemon's name.
  pid_t lister = spawnQuiet({"env", "-u", "JACK_DEFAULT_SERVER", "pw-jack", "jack_lsp"}, listing);
  ASSERT_GT(lister, 0);
  int status = -1;
  ASSERT_EQ(waitpid(lister, &status, 0), lister);
  std::ifstream in(listing);
  std::vector<std::string> ports;
  for (std::string line; std::getline(in, line);) ports.push_back(line);
  EXPECT_NE(std::find(ports.begin(), ports.end(), "batterlark:midi_in"), ports.end())
      << "jack_lsp listed " << ::testing::PrintToString(ports);
}

struct SourcePort {
  const char* node;
  bool physical;
  const char* alias;
};

// Sources of every kind that matters: a physical MIDI output, a program's,
// and one known by an alias.
const std::vector<SourcePort> SOURCES_AT_START = {
    {"physical", true, ""},
    {"plain", false, ""},
    {"aliased", false, "Pad Kit:Pads MIDI 1"},
};

struct LinkCase {
  const char* what;
  const char* midiLines;
  std::vector<SourcePort> sourcesLater;
  std::vector<std::string> linked;  // in order
  std::vector<std::string> told;    // the named ports told as not there at start
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class PipewireMidiLinkTest : public PipewireMidiTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(PipewireMidiLinkTest, TheInputIsLinkedToItsPortsAlone) {
  const LinkCase& c = GetParam();
  for (const SourcePort& source : SOURCES_AT_START)
    ASSERT_TRUE(graph.addSource(source.node, source.physical, source.alias).ok());
  driverMessages().drain([](const std::string&) {});
  ASSERT_NO_FATAL_FAILURE(installWithMidi(c.midiLines));
  for (const SourcePort& source : c.sourcesLater)
    ASSERT_TRUE(graph.addSource(source.node, source.physical, source.alias).ok());
  std::vector<std::string> linked;
  eventually(milliseconds(3000), [&] { return (linked = graph.linkedTo(MIDI_IN)) == c.linked && !linked.empty(); });
  // Long enough for a link the input should not make to show.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(graph.linkedTo(MIDI_IN), c.linked);
  std::vector<std::string> told;
  driverMessages().drain([&](const std::string& line) {
    const std::string mark = "PipeWire port ", end = " is not there";
    if (line.find(mark) != std::string::npos && line.find(end) != std::string::npos) {
      const size_t from = line.find(mark) + mark.size();
      told.push_back(line.substr(from, line.find(end) - from));
    }
  });
  EXPECT_EQ(told, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipewireMidiLinkTest,
    ::testing::Values(LinkCase{"ByDefaultEveryPhysicalMidiOutput",
                               "",
                               {{"later", false, ""}, {"later_physical", true, ""}},
                               {"later_physical:midi_out", "physical:midi_out"},
                               {}},
                      LinkCase{"TheNamedPortsWhetherThereAtStartOrLater",
                               "connect = plain:midi_out, Pad Kit:Pads MIDI 1, later:midi_out\n",
                               {{"later_physical", true, ""}, {"later", false, ""}},
                               {"aliased:midi_out", "later:midi_out", "plain:midi_out"},
                               {"later:midi_out"}},
                      LinkCase{"NoneWhenTheListIsEmpty", "connect =\n", {{"later_physical", true, ""}}, {}, {}}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.what); });

// The daemon goes and comes back: the driver's new connection has its MIDI
// input again, linked to a physical port and handing its notes over.
TEST_F(PipewireMidiTest, TheInputComesBackWithTheDaemon) {
  ASSERT_TRUE(graph.addSource("pads", true).ok());
  ASSERT_NO_FATAL_FAILURE(installWithMidi(""));
  ASSERT_TRUE(eventually(milliseconds(3000), [&] { return !graph.linkedTo(MIDI_IN).empty(); }));
  const int reconnectsBefore = pipewireDriverReconnects();
  graph.close();
  recorder.close();
  daemon.stop(SIGKILL);
  ASSERT_TRUE(daemon.start());
  ASSERT_TRUE(eventually(milliseconds(3000), [&] { return pipewireDriverReconnects() == reconnectsBefore + 1; }))
      << "the driver did not come back";
  ASSERT_TRUE(graph.open());
  MidiSource& pads = graph.addSource("pads", true);
  ASSERT_TRUE(pads.ok());
  ASSERT_TRUE(eventually(milliseconds(3000), [&] {
    return graph.linkedTo(MIDI_IN) == std::vector<std::string>{"pads:midi_out"};
  })) << "the new input was not linked";
  EXPECT_TRUE(throughOnce(pads)) << "no note came through the new input";
}

}  // namespace
