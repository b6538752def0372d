#include "Sound.h"

#include <allegro.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// What reached the library, recorded by the wrappers below.
struct SamplePlay {
  int vol, pan, freq, loop, voice;
};
std::vector<std::string> sampleLoads;
std::vector<std::string> midiLoads;
std::vector<SamplePlay> samplePlays;
int midiPlays = 0;

void forgetLibraryCalls() {
  sampleLoads.clear();
  midiLoads.clear();
  samplePlays.clear();
  midiPlays = 0;
}

}  // namespace

// The test executable is linked with --wrap for these calls, so the class's
// calls land here; the real functions are the __real_ names.
extern "C" {
SAMPLE* __real_load_sample(const char* filename);
MIDI* __real_load_midi(const char* filename);
int __real_play_sample(const SAMPLE* spl, int vol, int pan, int freq, int loop);

SAMPLE* __wrap_load_sample(const char* filename) {
  sampleLoads.push_back(filename);
  return __real_load_sample(filename);
}

MIDI* __wrap_load_midi(const char* filename) {
  midiLoads.push_back(filename);
  return __real_load_midi(filename);
}

int __wrap_play_sample(const SAMPLE* spl, int vol, int pan, int freq, int loop) {
  int voice = __real_play_sample(spl, vol, pan, freq, loop);
  samplePlays.push_back({vol, pan, freq, loop, voice});
  return voice;
}

// Only counted: the real play_midi installs a timer, which crashes the
// library when it runs without a system driver.
int __wrap_play_midi(MIDI*, int) {
  ++midiPlays;
  return 0;
}
}

namespace {

void putLittleEndian(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A 10 ms, 16-bit PCM mono WAV of a decaying square wave.
std::string wavFile() {
  const int frames = 441;
  std::string data;
  for (int i = 0; i < frames; ++i) {
    int level = 20000 * (frames - i) / frames;
    putLittleEndian(data, static_cast<uint16_t>((i / 50) % 2 ? -level : level), 2);
  }
  std::string wav = "RIFF";
  putLittleEndian(wav, 36 + data.size(), 4);
  wav += "WAVEfmt ";
  putLittleEndian(wav, 16, 4);
  putLittleEndian(wav, 1, 2);          // PCM
  putLittleEndian(wav, 1, 2);          // mono
  putLittleEndian(wav, 44100, 4);      // frames per second
  putLittleEndian(wav, 44100 * 2, 4);  // bytes per second
  putLittleEndian(wav, 2, 2);          // bytes per frame
  putLittleEndian(wav, 16, 2);         // bits per sample
  wav += "data";
  putLittleEndian(wav, data.size(), 4);
  return wav + data;
}

// A standard MIDI file, format 0: one note on channel 1 and the end of track.
std::string midiFile() {
  const unsigned char bytes[] = {
      'M',  'T',  'h',  'd',  0, 0, 0, 6,  0, 0, 0, 1, 0, 96,  // header: format 0, 1 track, 96 ticks
      'M',  'T',  'r',  'k',  0, 0, 0, 12,                     // track of 12 bytes
      0x00, 0x90, 0x3C, 0x40,                                  // note on, middle C
      0x60, 0x80, 0x3C, 0x00,                                  // a quarter later: note off
      0x00, 0xFF, 0x2F, 0x00,                                  // end of track
  };
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

enum Content { NO_FILE, WAV_FILE, MIDI_FILE };
enum Loader { NO_LOADER, SAMPLE_LOADER, MIDI_LOADER };

// Whether the library's own loader for that content reads the named file.
bool libraryReads(const std::string& name, Content content) {
  if (content == WAV_FILE) {
    SAMPLE* sample = __real_load_sample(name.c_str());
    if (sample) destroy_sample(sample);
    return sample != nullptr;
  }
  MIDI* midi = __real_load_midi(name.c_str());
  if (midi) destroy_midi(midi);
  return midi != nullptr;
}

// Each test runs in a fresh directory of its own, so that file names are
// used exactly as written, without a directory in front.
class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    char pattern[] = "/tmp/soundtest.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    std::filesystem::current_path(dir);
    forgetLibraryCalls();
  }
  void TearDown() override {
    std::filesystem::current_path(home);
    std::filesystem::remove_all(dir);
  }

  static void write(const std::string& name, Content content) {
    if (content == NO_FILE) return;
    std::ofstream(name, std::ios::binary) << (content == WAV_FILE ? wavFile() : midiFile());
  }

  std::filesystem::path home;
  std::filesystem::path dir;
};

TEST_F(SoundTest, NameEndingChoosesTheLoader) {
  struct Case {
    const char* name;
    Content file;  // what the file of that very name holds
    Loader loader;
    int active;
  };
  // The files of the rejected names hold what a loader would read: the
  // library's own extension test ignores case, and load_midi reads any name.
  // kickwav goes to load_sample, which picks its reader by the extension and
  // finds none for a name without one.
  // clang-format off
  const Case cases[] = {
      {"KICK1.WAV", WAV_FILE,  SAMPLE_LOADER, SAMPLEACTIVE},
      {"a.wav",     WAV_FILE,  SAMPLE_LOADER, SAMPLEACTIVE},
      {"song.mid",  MIDI_FILE, MIDI_LOADER,   MIDIACTIVE},
      {"song.midi", MIDI_FILE, MIDI_LOADER,   MIDIACTIVE},
      {"mid",       MIDI_FILE, MIDI_LOADER,   MIDIACTIVE},
      {"a.Wav",     WAV_FILE,  NO_LOADER,     INACTIVE},
      {"a.wAV",     WAV_FILE,  NO_LOADER,     INACTIVE},
      {"SONG.MID",  MIDI_FILE, NO_LOADER,     INACTIVE},
      {"song.Mid",  MIDI_FILE, NO_LOADER,     INACTIVE},
      {"song.MIDI", MIDI_FILE, NO_LOADER,     INACTIVE},
      {"x.ogg",     MIDI_FILE, NO_LOADER,     INACTIVE},
      {"ab",        MIDI_FILE, NO_LOADER,     INACTIVE},
      {"",          NO_FILE,   NO_LOADER,     INACTIVE},
      {"kickwav",   WAV_FILE,  SAMPLE_LOADER, INACTIVE},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("file name \"") + c.name + "\"");
    write(c.name, c.file);
    const std::vector<std::string> handedOver{c.name};
    const std::vector<std::string> none;

    forgetLibraryCalls();
    Sound sound;
    EXPECT_EQ(sound.load(c.name), c.active != INACTIVE);
    EXPECT_EQ(sound.isActive(), c.active);
    EXPECT_EQ(sampleLoads, c.loader == SAMPLE_LOADER ? handedOver : none);
    EXPECT_EQ(midiLoads, c.loader == MIDI_LOADER ? handedOver : none);

    Sound constructed(c.name);
    EXPECT_EQ(constructed.isActive(), c.active);

    // A rejected name's file is one the library reads: only the name kept it out.
    if (c.loader == NO_LOADER && c.file != NO_FILE) {
      EXPECT_TRUE(libraryReads(c.name, c.file)) << "the library itself reads this file";
    }
  }
}

TEST_F(SoundTest, FailedLoadLeavesTheObjectEmpty) {
  struct Case {
    const char* first;
    Content file;
    int firstActive;
    const char* second;  // no such file, or a name no loader takes
  };
  // clang-format off
  const Case cases[] = {
      {"a.wav",    WAV_FILE,  SAMPLEACTIVE, "missing.wav"},
      {"song.mid", MIDI_FILE, MIDIACTIVE,   "missing.mid"},
      {"a.wav",    WAV_FILE,  SAMPLEACTIVE, "x.ogg"},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    write(c.first, c.file);
    Sound sound(c.first);
    ASSERT_EQ(sound.isActive(), c.firstActive);

    EXPECT_FALSE(sound.load(c.second));
    EXPECT_EQ(sound.isActive(), INACTIVE);
    // The first sound is gone: playing the object now plays nothing.
    forgetLibraryCalls();
    sound.play(0, 255, 128, 1000);
    EXPECT_TRUE(samplePlays.empty());
    EXPECT_EQ(midiPlays, 0);
  }
}

TEST_F(SoundTest, DestroyTwiceIsHarmless) {
  write("a.wav", WAV_FILE);
  Sound loaded("a.wav");
  ASSERT_EQ(loaded.isActive(), SAMPLEACTIVE);
  loaded.destroy();
  EXPECT_EQ(loaded.isActive(), INACTIVE);
  loaded.destroy();
  EXPECT_EQ(loaded.isActive(), INACTIVE);

  Sound empty;
  empty.destroy();
  EXPECT_EQ(empty.isActive(), INACTIVE);
}

TEST_F(SoundTest, EmptyObjectPlaysNothing) {
  Sound empty;
  empty.play(0, 255, 128, 1000);
  empty.stop();
  EXPECT_TRUE(samplePlays.empty());
  EXPECT_EQ(midiPlays, 0);
  EXPECT_EQ(empty.isActive(), INACTIVE);
}

// A second play starts a further voice instead of restarting the first, and
// the arguments reach the library in its own order (vol, pan, freq, loop).
TEST_F(SoundTest, QuickPlaysOfOneSampleOverlap) {
  write("a.wav", WAV_FILE);
  Sound sound("a.wav");
  ASSERT_EQ(sound.isActive(), SAMPLEACTIVE);
  sound.play(0, 200, 30, 1000);
  sound.play(0, 90, 255, 2000);

  ASSERT_EQ(samplePlays.size(), 2u);
  const SamplePlay& first = samplePlays[0];
  const SamplePlay& second = samplePlays[1];
  EXPECT_EQ(first.vol, 200);
  EXPECT_EQ(first.pan, 30);
  EXPECT_EQ(first.freq, 1000);
  EXPECT_EQ(first.loop, 0);
  EXPECT_EQ(second.vol, 90);
  EXPECT_EQ(second.pan, 255);
  EXPECT_EQ(second.freq, 2000);
  EXPECT_GE(first.voice, 0);
  EXPECT_GE(second.voice, 0);
  EXPECT_NE(first.voice, second.voice);
  EXPECT_EQ(midiPlays, 0);
}

}  // namespace
