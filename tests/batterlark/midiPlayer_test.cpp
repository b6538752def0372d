// MIDI input as a drum module plays it: notes to the kit's instruments,
// velocity through each instrument's curve, the hi-hat pedal and the
// aftertouch choke, from kit files loaded as the program loads them.

#include "midiPlayer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Sound.h"
#include "drumkit.h"
#include "fakeSamples.h"
#include "midiInput.h"
#include "midiKit.h"

namespace {

struct heardHit {
  std::string sound;
  int velocity;
  bool choke;
  bool operator==(const heardHit& o) const {
    return sound == o.sound && velocity == o.velocity && choke == o.choke;
  }
};
// Global because the fake callbacks get no context argument to record through; SetUp and play both
// empty it.
std::vector<heardHit> heard;

std::string soundOf(const instrument& r) { return r.sound ? fileNames[r.soundOffset] : "(none)"; }
void fakeHit(instrument& r, int velocity, int64_t) { heard.push_back({soundOf(r), velocity, false}); }
// Chokes are recorded with velocity 0, so the pressure of the aftertouch message is not compared.
void fakeChoke(instrument& r, int64_t) { heard.push_back({soundOf(r), 0, true}); }

std::string describe(const std::vector<heardHit>& hits) {
  std::string text;
  for (const heardHit& h : hits) text += (h.choke ? "choke " : "hit ") + h.sound + " " + std::to_string(h.velocity) + "; ";
  return text.empty() ? "nothing" : text;
}

using message = std::vector<uint8_t>;

class MidiKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test name and process id keep tests running at the same time from overwriting each other's
    // kit file.
    path = ::testing::TempDir() + "midikit_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + std::to_string(getpid()) + ".ini";
    loadFakeBank(sounds, SOUNDS);
    heard.clear();
  }
  void TearDown() override {
    std::remove(path.c_str());
    // A test that loads no kit leaves instr null, which delete[] accepts.
    delete[] instr;
  }

  // Loads a kit of the given instrument categories (their entries, one
  // instrument a string).
  void load(const std::vector<std::string>& categories) {
    std::string text = "instruments=" + std::to_string(categories.size()) + "\n";
    // Sections count from 1 while the loaded array counts from 0: categories[0] becomes
    // [instrument1] and ends up in instr[0].
    for (size_t i = 0; i < categories.size(); ++i)
      text += "[instrument" + std::to_string(i + 1) + "]\n" + categories[i] + "\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before loadDrumkit opens it.
    std::ofstream(path, std::ios::binary) << text;
    // Table tests load a kit for every case, so the kit before is freed here; the fixture owns the
    // array.
    delete[] instr;
    instr = loadDrumkit(path, count, sounds);
  }

  std::vector<heardHit> play(const std::vector<message>& messages) {
    // A new player for each call, so neither the pedal position nor the count of unplayed notes
    // carries over from the case before.
    midiPlayer player(instr, count, {fakeHit, fakeChoke});
    heard.clear();
    for (const message& m : messages) player.play(m.data(), m.size(), 0);
    // Stays empty when lastUnplayed returns false, which is how a case expects that every note
    // found an instrument.
    lastLine = "";
    int note = 0, notes = 0;
    if (player.lastUnplayed(note, notes)) lastLine = unplayedText(note, notes);
    return heard;
  }

  std::string path;
  Sound sounds[SOUNDS];
  instrument* instr = nullptr;
  int count = 0;
  std::string lastLine;
};

// No note entries here: the notes 36, 38, 42, 46 and 44 must come from the sound names alone.
const std::vector<std::string> GENERAL_MIDI_KIT = {"sound=KICK1", "sound=SNARE1", "sound=HIHATCL",
                                                   "sound=HIHATOP", "sound=HIHATPD"};

// The low four bits of a status byte count channels from 0 and kit entries count from 1, so 0x99
// matches channel=10 and 0x91 matches channel=2, while 0x92 is channel 3 and finds nothing. The
// unplayed line names the last such note with the total of them all: 49, 49, 51 gives note 51 and
// 3 notes.
TEST_F(MidiKitTest, NotesPlayTheirInstruments) {
  struct {
    const char* what;
    std::vector<std::string> kit;
    std::vector<message> messages;
    std::vector<heardHit> expected;
    const char* line;
  } cases[] = {
      {"General MIDI notes by sound name", GENERAL_MIDI_KIT,
       {{0x99, 36, 100}, {0x99, 38, 90}, {0x99, 42, 80}, {0x99, 46, 70}, {0x99, 44, 60}},
       {{"KICK1", 100, false}, {"SNARE1", 90, false}, {"HIHATCL", 80, false}, {"HIHATOP", 70, false},
        {"HIHATPD", 60, false}},
       ""},
      {"any channel by default", GENERAL_MIDI_KIT, {{0x90, 38, 1}, {0x9F, 38, 127}},
       {{"SNARE1", 1, false}, {"SNARE1", 127, false}}, ""},
      {"KICK1 also takes 35 while nothing else has it", GENERAL_MIDI_KIT, {{0x99, 35, 50}},
       {{"KICK1", 50, false}}, ""},
      {"35 goes to its own instrument where the kit has one", {"sound=KICK1", "sound=KICK2"},
       {{0x99, 35, 50}, {0x99, 36, 51}}, {{"KICK2", 50, false}, {"KICK1", 51, false}}, ""},
      {"several instruments on one note all play", {"sound=SNARE1", "sound=CLAPS\nnote=38"},
       {{0x99, 38, 64}}, {{"SNARE1", 64, false}, {"CLAPS", 64, false}}, ""},
      {"note moves an instrument", {"sound=SNARE1\nnote=60"}, {{0x99, 60, 64}, {0x99, 38, 64}},
       {{"SNARE1", 64, false}}, "note 38: no instrument"},
      {"note-off and note-on at velocity 0 play nothing", GENERAL_MIDI_KIT,
       {{0x89, 38, 64}, {0x99, 38, 0}}, {}, ""},
      {"channel limits an instrument", {"sound=SNARE1\nchannel=10", "sound=CLAPS\nnote=38\nchannel=2"},
       {{0x99, 38, 10}, {0x91, 38, 20}, {0x92, 38, 30}},
       {{"SNARE1", 10, false}, {"CLAPS", 20, false}}, "note 38: no instrument"},
      {"unplayed notes are counted", GENERAL_MIDI_KIT, {{0x99, 49, 100}, {0x99, 49, 100}, {0x99, 51, 1}}, {},
       "note 51: no instrument (3 notes)"},
      {"polyphonic aftertouch above 0 chokes its note", {"sound=CYMCRSH1", "sound=CYMRIDE1"},
       {{0xA9, 49, 0}, {0xA9, 49, 100}, {0xA9, 51, 1}},
       {{"CYMCRSH1", 0, true}, {"CYMRIDE1", 0, true}}, ""},
      {"other controllers and short messages do nothing", GENERAL_MIDI_KIT,
       {{0xB9, 7, 100}, {0xC9, 5}, {0x99, 38}}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.kit);
    std::vector<heardHit> hits = play(c.messages);
    EXPECT_EQ(hits, c.expected) << describe(hits);
    EXPECT_EQ(lastLine, c.line);
  }
}

// One pad note gives closed, half-open or open by the foot; the pedal
// closing plays the pedal hat once.
TEST_F(MidiKitTest, ThePedalChoosesTheHiHat) {
  // The first three ranges cover 0 to 127 without gap or overlap, so note 46 always finds exactly
  // one hat. The fourth sounds when the pedal enters 100-127, at velocity 127 whatever the
  // controller value: 120 then 127 gives one hit, and only leaving the range, as with 10, lets 110
  // play it again.
  const std::vector<std::string> hats = {"sound=HIHATOP\nnote=46\npedal=0-40", "sound=HIHATCL\nnote=46\npedal=100-127",
                                         "sound=HIHATPD\nnote=46\npedal=41-99",
                                         "sound=HIHATPD\nnote=44\npedal=100-127\npedalnote=true"};
  struct {
    const char* what;
    std::vector<message> messages;
    std::vector<heardHit> expected;
  } cases[] = {
      {"a pedal never moved is open (0)", {{0x99, 46, 90}}, {{"HIHATOP", 90, false}}},
      {"half way", {{0xB9, 4, 70}, {0x99, 46, 90}}, {{"HIHATPD", 90, false}}},
      {"closing plays the pedal note, once",
       {{0xB9, 4, 120}, {0xB9, 4, 127}, {0x99, 46, 80}},
       {{"HIHATPD", 127, false}, {"HIHATCL", 80, false}}},
      {"opening and closing again plays it again",
       {{0xB9, 4, 120}, {0xB9, 4, 10}, {0x99, 46, 60}, {0xB9, 4, 110}},
       {{"HIHATPD", 127, false}, {"HIHATOP", 60, false}, {"HIHATPD", 127, false}}},
      {"controllers on any channel move it", {{0xB0, 4, 50}, {0x99, 46, 5}}, {{"HIHATPD", 5, false}}},
  };
  load(hats);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<heardHit> hits = play(c.messages);
    EXPECT_EQ(hits, c.expected) << describe(hits);
  }
}

TEST(MidiEntriesTest, PedalRanges) {
  struct {
    const char* text;
    bool read;
    int low, high;
  } cases[] = {
      {"0-40", true, 0, 40},  {" 100 - 127 ", true, 100, 127}, {"64-64", true, 64, 64}, {"40-0", false, 0, 0},
      {"0-128", false, 0, 0}, {"-1-5", false, 0, 0},           {"0-40x", false, 0, 0},  {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both start at 0, so a refused text must not leave a half-read range behind: 0-128 has to
    // give 0 and 0.
    int low = 0, high = 0;
    EXPECT_EQ(parsePedalRange(c.text, low, high), c.read);
    EXPECT_EQ(low, c.low);
    EXPECT_EQ(high, c.high);
  }
}

// Velocity 1..127: the floor at 1, the instrument's volume at 127, louder
// with every step (where the volume scale holds the step), and on the curve
// within 1 dB wherever the level is above the rounding's reach.
TEST(VelocityTest, VolumesRiseWithVelocityOnTheCurve) {
  struct {
    const char* what;
    int volume;
    double curve;
    int floor;  // -1: none given
  } cases[] = {
      {"straight line", 255, 1.0, -1}, {"soft pads", 255, 0.6, -1}, {"hard pads", 200, 2.0, -1},
      {"with a floor", 255, 0.6, 40},  {"quiet instrument", 100, 1.0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    midiEntries m{};
    m.velocityCurve = c.curve;
    m.floorGiven = c.floor >= 0;
    m.velocityFloor = c.floor >= 0 ? c.floor : 0;
    // Without a floor the curve starts at volume / 127, which makes curve 1.0 come out as exactly
    // volume * velocity / 127.
    const double floor = c.floor >= 0 ? c.floor : c.volume / 127.0;
    int before = -1;
    for (int v = 1; v <= 127; ++v) {
      const int volume = velocityVolume(c.volume, v, m);
      // Equal neighbours are allowed because volumes are whole numbers: an instrument at volume
      // 100 has fewer levels than the 127 velocities.
      EXPECT_GE(volume, before) << "velocity " << v;
      before = volume;
      const double curve = floor + (c.volume - floor) * std::pow((v - 1) / 126.0, c.curve);
      // Rounding moves a level by up to 0.5. At 20 that is about 0.2 dB, but at 2 it is about 2 dB
      // and would break the limit on its own.
      if (curve >= 20) {
        EXPECT_LT(std::fabs(20 * std::log10(volume / curve)), 1.0) << "velocity " << v;
      }
    }
    EXPECT_EQ(velocityVolume(c.volume, 1, m), static_cast<int>(std::lround(floor)));
    EXPECT_EQ(velocityVolume(c.volume, 127, m), c.volume);
  }
  midiEntries straight{};
  EXPECT_EQ(velocityVolume(254, 64, straight), 128) << "the default is volume * velocity / 127";
  // The straight line gives 255 * 32 / 127, about 64, and curve 0.6 about 111. The braces fill the
  // fields by position, so reordering midiEntries changes what this tests.
  EXPECT_GT(velocityVolume(255, 32, {0, 0.6, false, 0, false, 0, 0, false}),
            velocityVolume(255, 32, straight))
      << "a curve below 1 plays soft hits louder";
}

TEST_F(MidiKitTest, KitEntriesAreRead) {
  load({"sound=SNARE1\nchannel=10\nvelocitycurve=0.6\nvelocityfloor=30\npedal=0-40\npedalnote=true",
        "sound=SNARE1\nchannel=17\nvelocitycurve=-1\nvelocityfloor=300\npedal=junk\npedalnote=true", "sound=SNARE1"});
  // Stops here on a wrong count, since the checks below index up to instr[2].
  ASSERT_EQ(count, 3);
  const midiEntries& given = instr[0].midi;
  EXPECT_EQ(given.channel, 10);
  // The expected value goes through float because 0.6f widened to double differs from 0.6 by more
  // than EXPECT_DOUBLE_EQ tolerates.
  EXPECT_DOUBLE_EQ(given.velocityCurve, static_cast<double>(0.6f));
  EXPECT_TRUE(given.floorGiven);
  EXPECT_EQ(given.velocityFloor, 30);
  EXPECT_TRUE(given.pedalGiven);
  EXPECT_EQ(given.pedalLow, 0);
  EXPECT_EQ(given.pedalHigh, 40);
  EXPECT_TRUE(given.pedalNote);
  // instr[1] has an unusable value in each entry but pedalnote, and instr[2] has none of them;
  // both must end up the same.
  for (int i : {1, 2}) {
    SCOPED_TRACE(i == 1 ? "values that make no sense keep the defaults" : "no entries");
    const midiEntries& m = instr[i].midi;
    EXPECT_EQ(m.channel, 0);
    EXPECT_DOUBLE_EQ(m.velocityCurve, 1.0);
    EXPECT_FALSE(m.floorGiven);
    EXPECT_FALSE(m.pedalGiven);
    EXPECT_FALSE(m.pedalNote) << "a pedal note needs a pedal range";
  }
}

// Through the program's own hit path: the volume from the velocity, the due
// time to the driver, and aftertouch fading only that instrument's voices.
TEST_F(MidiKitTest, MidiHitsPlayThroughTheHitPath) {
  // Voices and call records are global and outlive a test, so leftovers would upset the counts and
  // indexes below.
  resetFakeVoices();
  forgetVoices();
  playedSamples.clear();
  voiceCalls.clear();
  load({"sound=CYMCRSH1\nvolume=200\nvelocitycurve=2", "sound=CYMRIDE1"});
  const int64_t due = clockTimeNs(millisecondClock()) + 1000000;
  midiPlayer player(instr, count, {midiHit, chokeInstrument});
  const uint8_t crash[3] = {0x99, 49, 64}, ride[3] = {0x99, 51, 127}, choke[3] = {0xA9, 49, 90};
  player.play(crash, 3, due);
  player.play(ride, 3, due);
  ASSERT_EQ(playedSamples.size(), 2u);
  // Velocity 64 on curve 2 lies at (63 / 126) squared, a quarter of the way from 200 / 127 to 200,
  // so about 51.
  EXPECT_EQ(playedSamples[0].vol, velocityVolume(200, 64, instr[0].midi));
  EXPECT_EQ(playedSamples[1].vol, 255);
  player.play(choke, 3, due + 2000000);
  ASSERT_EQ(voiceCalls.size(), 1u);
  // A choke fades the voice with a ramp instead of cutting it with a stop.
  EXPECT_EQ(voiceCalls[0].kind, VoiceCall::RAMP);
  EXPECT_EQ(voiceCalls[0].voice, playedSamples[0].voice) << "only the crash is choked";
}

}  // namespace
