/*
 * Checks how an instrument with several sample files chooses the one to play, and how such a kit
 * is loaded. The first tests call the parts directly: the pick by volume and turn, the layer
 * boundaries, and the MIDI note guessed from a name. The others write a kit file and short WAV
 * files into a folder, load them with loadDrumkit, press keys through processInstruments and read
 * from the fake sound library which samples played. That library numbers samples in the order they
 * are made, so the order of files in a kit text decides the numbers a test expects.
 */
#include "kitLayers.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Sound.h"
#include "drumkit.h"
#include "fakeSamples.h"
#include "keyStatesClass.h"
#include "kitWarnings.h"

namespace {

// Written as numbers, these follow the key name table, in which "K" is 11 and "Left Shift" 115.
const int KEY_CODE_K = 11;
const int KEY_CODE_LSHIFT = 115;

// The layer and the alternate a run of hits plays, as "layer.alternate".
struct ChoiceCase {
  const char* what;
  std::vector<int> alternates;  // per layer, how many
  std::vector<int> lowest;      // per layer
  std::vector<int> volumes;     // of the hits, in turn
  std::vector<std::string> played;
};

TEST(PickSampleTest, TheVolumePicksTheLayerAndItsAlternatesTakeTurns) {
  // A layer's lowest volume belongs to it: with starts 0, 85 and 170, volume 84 plays layer 0 and
  // 85 layer 1. Where two layers have two alternates each, the hits 10, 200, 10, 200, 200 play
  // 0.0, 1.0, 0.1, 1.1, 1.0: a hit on one layer doesn't move the turn of the other.
  const ChoiceCase CASES[] = {
      {"one file", {1}, {0}, {255, 0, 128}, {"0.0", "0.0", "0.0"}},
      {"three even layers",
       {1, 1, 1},
       {0, 85, 170},
       {0, 84, 85, 169, 170, 255},
       {"0.0", "0.0", "1.0", "1.0", "2.0", "2.0"}},
      {"volumes beyond the scale are held to it", {1, 1}, {0, 128}, {-40, 1000}, {"0.0", "1.0"}},
      {"round robin never repeats the last",
       {3},
       {0},
       {200, 200, 200, 200, 200},
       {"0.0", "0.1", "0.2", "0.0", "0.1"}},
      {"each layer keeps its own turn",
       {2, 2},
       {0, 128},
       {10, 200, 10, 200, 200},
       {"0.0", "1.0", "0.1", "1.1", "1.0"}},
      {"two alternates alternate", {2}, {0}, {90, 90, 90}, {"0.0", "0.1", "0.0"}},
  };
  for (const ChoiceCase& c : CASES) {
    std::vector<std::vector<Sound>> sounds;
    // All samples are made before the first address is taken, because the layers keep bare
    // pointers into these vectors.
    for (int count : c.alternates) sounds.emplace_back(count);
    kitLayers k;
    for (size_t l = 0; l < sounds.size(); ++l) {
      sampleLayer layer{{}, c.lowest[l], 0};
      for (Sound& s : sounds[l]) layer.alternates.push_back(&s);
      k.layers.push_back(layer);
    }
    std::vector<std::string> played;
    for (int volume : c.volumes) {
      // The same k serves all hits of a case, since the turns are remembered in it.
      Sound* s = pickSample(k, volume);
      for (size_t l = 0; l < sounds.size(); ++l) {
        for (size_t a = 0; a < sounds[l].size(); ++a) {
          // Turns the pointer back into its position. A null or foreign pointer matches nothing,
          // which leaves the list short and fails the comparison.
          if (&sounds[l][a] == s) played.push_back(std::to_string(l) + "." + std::to_string(a));
        }
      }
    }
    EXPECT_EQ(played, c.played) << c.what;
  }
}

TEST(LayerBoundariesTest, EvenOrAsGiven) {
  struct Case {
    size_t count;
    const char* value;
    std::vector<int> lowest;
    bool problem;
  };
  // The value lists one number fewer than there are layers, since the first starts at 0. Without a
  // value 256 is split evenly and rounded down: 256 / 3 gives 85 and 170. A list that can't be
  // used gives the even split as well, together with a problem to report.
  const Case CASES[] = {
      {1, "", {0}, false},
      {2, "", {0, 128}, false},
      {3, "", {0, 85, 170}, false},
      {4, "", {0, 64, 128, 192}, false},
      {3, "80, 170", {0, 80, 170}, false},
      {3, "170, 80", {0, 85, 170}, true},  // not rising
      {3, "80", {0, 85, 170}, true},       // one too few
      {2, "0", {0, 128}, true},            // the first layer already starts at 0
      {2, "256", {0, 128}, true},          // beyond the scale
      {2, "loud", {0, 128}, true},
  };
  for (const Case& c : CASES) {
    std::string problem;
    EXPECT_EQ(layerBoundaries(c.count, c.value, problem), c.lowest) << c.value;
    EXPECT_EQ(!problem.empty(), c.problem) << c.value << ": " << problem;
  }
}

TEST(NoteByNameTest, EnglishNamesGiveTheirGeneralMidiNotes) {
  struct Case {
    const char* name;
    int note;
  };
  // Case, underscores and hyphens don't matter, and the narrower name wins: "Ride Bell" is 53
  // although "ride" alone is 51. "bottom" gives 0, so the "tom" inside a word isn't taken for a
  // drum. 0 means that the name tells nothing.
  const Case CASES[] = {
      {"Kick", 36},        {"bass drum 2", 36},  {"SNARE_HARD", 38}, {"Snare Rimshot", 38},
      {"Hi-Hat Open", 46}, {"hihat_closed", 42}, {"Pedal HH", 44},   {"Floor Tom", 41},
      {"tom_hi", 50},      {"Tom Mid", 47},      {"Crash 16", 49},   {"Ride Bell", 53},
      {"ride", 51},        {"China", 52},        {"Splash", 55},     {"Clap", 39},
      {"Cowbell", 56},     {"bottom", 0},        {"Xylophone", 0},   {"", 0},
  };
  for (const Case& c : CASES) EXPECT_EQ(noteByName(c.name), c.note) << c.name;
}

// A short 16-bit mono WAV, so that the loader makes one sample of it.
void writeWav(const std::string& path, int frames = 64) {
  // Two bytes a frame. The frame count becomes the length of the loaded sample, by which a later
  // test tells one file from another.
  std::string data(frames * 2, '\0');
  auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string fmt =
      std::string("\x01\x00\x01\x00", 4) + le32(44100) + le32(88200) + std::string("\x02\x00\x10\x00", 4);
  std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(data.size()) + data;
  std::ofstream(path, std::ios::binary) << "RIFF" << le32(body.size()) << body;
}

// Holds one loaded kit per test, with the warnings it gave and a folder for its files. A test
// calls load first, then press or processInstruments, and compares what the fake library recorded.
class KitSamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = ::testing::TempDir() + "kitsamples_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/drums").c_str(), 0700);
    for (const char* file : {"soft.wav", "a.wav", "b.wav", "snare_hard.wav", "thing.wav", "other.wav"}) {
      writeWav(dir + "/drums/" + file);
    }
    loadFakeBank(sounds, SOUNDS);
    playedSamples.clear();
    resetFakeVoices();
    resetMadeSampleCount();
  }
  void TearDown() override {
    // The instruments go before the kit samples, because their layers point at them. In a test
    // that never loaded a kit, instr is still null and the delete does nothing.
    delete[] instr;
    forgetKitSamples();
    std::system(("rm -rf '" + dir + "'").c_str());
  }

  // Meant to be called once in a test: a second call would overwrite instr and lose the first
  // array. The kit file lies in dir, so "drums/a.wav" in its text is found below that folder.
  void load(const std::string& text) {
    std::ofstream(dir + "/kit.ini", std::ios::binary) << text;
    instr = loadDrumkit(dir + "/kit.ini", count, sounds, &warnings);
  }

  // The made samples the presses of K played, in turn, with accent held or not.
  std::vector<int> press(const std::vector<bool>& accented) {
    int keys[KEY_CODES] = {};
    int held[KEY_CODES] = {};
    // Only what is played from here on counts, so hits from before this call don't appear in the
    // result.
    size_t before = playedSamples.size();
    int now = 1000;
    for (bool accent : accented) {
      // Set again in every round, so that each call sees K down and counts as a new hit, one tick
      // after the last.
      keys[KEY_CODE_K] = 1;
      held[KEY_CODE_LSHIFT] = accent;
      processInstruments(instr, count, keys, now++, held);
    }
    std::vector<int> slots;
    for (size_t i = before; i < playedSamples.size(); ++i)
      slots.push_back(playedSamples[i].slot - MADE_SAMPLE_SLOT);
    return slots;
  }

  std::string dir;
  Sound sounds[SOUNDS];
  int count = 0;
  instrument* instr = nullptr;
  kitWarnings warnings;
};

TEST_F(KitSamplesTest, AccentsPickTheLoudLayerAndItsAlternatesTakeTurns) {
  // Made in the order named: soft 0, a 1, b 2.
  load(
      "instruments=1\naccentkey=Left Shift\n[instrument1]\nkey=K\nvolume=100\naccentvolume=240\n"
      "sample = drums/soft.wav , drums/a.wav| drums/b.wav\nlayers=200\n");
  ASSERT_EQ(warnings, kitWarnings());
  ASSERT_NE(instr[0].layers, nullptr);
  EXPECT_EQ(soundName(instr[0]), "SOFT");
  // A plain hit of 100 lies below 200 and plays soft.wav, sample 0. An accented one of 240 plays
  // the loud layer, where a.wav and b.wav take turns; the plain hit in between doesn't disturb
  // them, so the last accent is back at 1.
  EXPECT_EQ(press({false, true, true, false, true}), (std::vector<int>{0, 1, 2, 0, 1}));
}

// The choke reaches the voice of the file that played, not the first file.
TEST_F(KitSamplesTest, AChokeFadesTheAlternateThatSounds) {
  load(
      "instruments=2\n[instrument1]\nkey=K\nsample=drums/a.wav|drums/b.wav\nchoke=hats\n"
      "[instrument2]\nkey=J\nsample=drums/soft.wav\nchoke=hats\n");
  ASSERT_EQ(warnings, kitWarnings());
  // The second hit of K fades the first file's voice, J the second's.
  EXPECT_EQ(press({false, false}), (std::vector<int>{0, 1}));
  int keys[KEY_CODES] = {};
  keys[10] = 1;  // J
  processInstruments(instr, count, keys, 2000);
  std::vector<int> faded;
  for (const VoiceCall& call : voiceCalls) {
    // Only the fades are of interest among the recorded voice calls; their order shows which voice
    // was silenced first.
    if (call.kind == VoiceCall::RAMP) faded.push_back(call.slot - MADE_SAMPLE_SLOT);
  }
  EXPECT_EQ(faded, (std::vector<int>{0, 1}));
}

TEST_F(KitSamplesTest, SampleWinsOverSoundAndUnreadableFilesAreLeftOut) {
  load("instruments=1\n[instrument1]\nkey=K\nsound=KICK1\nsample=drums/missing.wav | drums/a.wav\n");
  ASSERT_NE(instr[0].sound, nullptr);
  // The file that can't be read takes no sample number and no turn, so a.wav is 0 and plays both
  // times.
  EXPECT_EQ(press({false, false}), (std::vector<int>{0, 0}));
  EXPECT_EQ(warnings,
            (kitWarnings{dir + "/kit.ini:4: sound= and sample= both given; sample= is played",
                         dir + "/kit.ini:5: sample \"drums/missing.wav\" cannot be read: No such file "
                               "or directory; left out"}));
}

// A kit of many files loads them on several threads: each instrument still
// gets its own files, a file named twice loads once, and the warnings come
// in the kit's order.
TEST_F(KitSamplesTest, ManyFilesLoadTogetherAndEachInstrumentGetsItsOwn) {
  const int INSTRUMENTS = 40;
  std::string text = "instruments=" + std::to_string(INSTRUMENTS + 1) + "\n";
  kitWarnings expected;
  int line = 1;
  for (int i = 1; i <= INSTRUMENTS; ++i) {
    // The frame counts 101 to 140 are all different, so a sample's length tells which file it came
    // from.
    std::string file = "drums/f" + std::to_string(i) + ".wav";
    // Every fifth file is missing.
    if (i % 5) writeWav(dir + "/" + file, 100 + i);
    std::string entries = "[instrument" + std::to_string(i) + "]\nkey=K\nsample=" + file + " | drums/a.wav\n";
    line += 3;
    if (i % 5 == 0) {
      expected.push_back(dir + "/kit.ini:" + std::to_string(line) + ": sample \"" + file +
                         "\" cannot be read: No such file or directory; left out");
    }
    text += entries;
  }
  // The extra instrument names f1.wav again, to show at the end that it shares the sample of the
  // first instrument.
  text += "[instrument" + std::to_string(INSTRUMENTS + 1) + "]\nkey=K\nsample=drums/f1.wav\n";
  load(text);
  ASSERT_NE(instr, nullptr);
  // Every instrument binds K: the one warning for that comes first.
  ASSERT_FALSE(warnings.empty());
  // The warnings about files are picked out, so that the one about the shared key doesn't upset
  // the comparison of their order.
  kitWarnings aboutFiles;
  for (const std::string& w : warnings) {
    if (w.find("sample \"") != std::string::npos) aboutFiles.push_back(w);
  }
  EXPECT_EQ(aboutFiles, expected);
  Sound* shared = nullptr;
  for (int i = 1; i <= INSTRUMENTS; ++i) {
    const instrument& r = instr[i - 1];
    ASSERT_NE(r.layers, nullptr) << i;
    const std::vector<Sound*>& alternates = r.layers->layers[0].alternates;
    if (i % 5 == 0) {
      // Only a.wav is left here, as the instrument's own file doesn't exist.
      ASSERT_EQ(alternates.size(), 1u) << i;
    } else {
      ASSERT_EQ(alternates.size(), 2u) << i;
      // The fake library's voice holds the sample that played: its length tells the file.
      SAMPLE* played = voice_check(alternates[0]->play(0, 255, 128, 1000));
      ASSERT_NE(played, nullptr) << i;
      EXPECT_EQ(played->len, static_cast<unsigned long>(100 + i)) << i;
    }
    // a.wav stands last in every list, so the first one seen is the measure for all the others.
    if (!shared) shared = alternates.back();
    EXPECT_EQ(alternates.back(), shared) << i << ": a.wav loaded more than once";
  }
  EXPECT_EQ(instr[INSTRUMENTS].sound, instr[0].sound);
}

TEST_F(KitSamplesTest, AnInstrumentWhoseFilesAllFailIsSilent) {
  load("instruments=1\n[instrument1]\nkey=K\nsample=nothing.flac\n");
  EXPECT_EQ(instr[0].sound, nullptr);
  EXPECT_EQ(press({false}), std::vector<int>());
  EXPECT_EQ(warnings.size(), 2u);
}

TEST_F(KitSamplesTest, AbsoluteAndHomePathsAreTakenAsTheyStand) {
  std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.c_str(), 1);
  load("instruments=2\n[instrument1]\nkey=K\nsample=~/drums/a.wav\n[instrument2]\nkey=J\nsample=" + dir +
       "/drums/b.wav\n");
  // HOME is needed only while the kit loads and the "~" is resolved, so it is put back before any
  // check.
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(warnings, kitWarnings());
  EXPECT_NE(instr[0].sound, nullptr);
  EXPECT_NE(instr[1].sound, nullptr);
}

TEST_F(KitSamplesTest, NotesComeFromTheEntryTheNameOrTheFirstFreeOne) {
  load(
      "instruments=5\n"
      "[instrument1]\nkey=A\nsample=drums/snare_hard.wav\n"  // by its name
      "[instrument2]\nkey=B\nsample=drums/thing.wav\n"       // 35 and 38 are taken
      "[instrument3]\nkey=C\nsound=KICK2\n"                  // the bank's own: 35
      "[instrument4]\nkey=D\nsample=drums/other.wav\nnote=60\n"
      "[instrument5]\nkey=E\nsample=drums/other.wav\nnote=200\n");
  std::vector<int> notes;
  for (int i = 0; i < count; ++i) notes.push_back(instr[i].note);
  // Notes from an entry, a name or the bank are settled first, whatever the order in the file: 38
  // by name, 35 from KICK2 and 60 as written. The rest then take the lowest free ones from 35 up,
  // so instrument 2 gets 36, although KICK2 comes after it, and instrument 5, whose 200 is
  // refused, gets 37.
  EXPECT_EQ(notes, (std::vector<int>{38, 36, 35, 60, 37}));
  EXPECT_EQ(warnings,
            (kitWarnings{dir + "/kit.ini:18: note \"200\" is no MIDI note (1 to 127); a free one used"}));
}

}  // namespace
