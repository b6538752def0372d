/*
 * Checks how a Hydrogen drumkit becomes a kit the program can play, from XML text to a loaded
 * instrument. The first tests work in memory: they parse sample XML into a hydrogenKit, or build
 * one from names, and ask which keys its instruments get and which go without. The later ones
 * share a fixture that writes a small kit into a folder of its own, then convert it, unpack it
 * from archives or fetch it through the cache, and hand the resulting file to loadDrumkit. The
 * LAYERED text feeds both halves, so a change to it shifts expectations in several tests.
 */
#include "hydrogenKit.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Sound.h"
#include "commandLine.h"
#include "drumkit.h"
#include "fakeSamples.h"
#include "keyStatesClass.h"
#include "kitLayers.h"
#include "kitWarnings.h"

namespace fs = std::filesystem;

namespace {

// One instrument as the tests see it: name, then each layer as
// "file min..max".
std::string describe(const hydrogenInstrument& r) {
  std::string text = r.name + (r.muted ? " muted" : "") + " group " + std::to_string(r.muteGroup);
  for (const hydrogenLayer& l : r.layers) {
    // to_string gives six decimals and the cut keeps four characters, so 0.5 becomes "0.500000"
    // and then "0.50". This holds for limits from 0 up to below 10; a minus sign would cost a
    // decimal.
    text +=
        "; " + l.file + " " + std::to_string(l.min).substr(0, 4) + ".." + std::to_string(l.max).substr(0, 4);
  }
  return text;
}

// Neither instrument has a mute group or volume limits, so the parser must fill in group -1 and
// one layer over the whole range, 0 to 1.
const char* const OLDEST = R"(<drumkit_info><name>Old</name><instrumentList>
 <instrument><id>0</id><name>Kick</name><volume>0.5</volume><filename>kick.wav</filename>
  <pan_L>1</pan_L><pan_R>0.5</pan_R></instrument>
 <instrument><name>Hat</name><isMuted>true</isMuted><filename>hat.wav</filename></instrument>
</instrumentList></drumkit_info>)";

// Both layers name 0.5 as a limit. The conversion test further down relies on that shared middle,
// which must turn into volume 128.
const char* const LAYERED = R"(<drumkit_info><name>Layered</name><instrumentList>
 <instrument><name>Snare</name><muteGroup>2</muteGroup>
  <layer><filename>soft.wav</filename><min>0</min><max>0.5</max></layer>
  <layer><filename>hard.wav</filename><min>0.5</min><max>1</max></layer>
 </instrument>
</instrumentList></drumkit_info>)";

// The two ride layers cover the same range, so both must survive as separate layers instead of one
// replacing the other. room.flac sits in the second component and must not show up in the result.
const char* const COMPONENTS = R"(<?xml version="1.0"?>
<drumkit_info xmlns="http://www.hydrogen-music.org/drumkit"><name>New</name>
 <componentList><drumkitComponent><id>0</id><name>Main</name></drumkitComponent></componentList>
 <instrumentList>
  <instrument><name>Ride</name><pan>0.5</pan><gain>0.5</gain>
   <instrumentComponent><component_id>0</component_id>
    <layer><filename>ride-a.flac</filename><min>0</min><max>1</max></layer>
    <layer><filename>ride-b.flac</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
   <instrumentComponent><component_id>1</component_id>
    <layer><filename>room.flac</filename><min>0</min><max>1</max></layer>
   </instrumentComponent>
  </instrument>
 </instrumentList></drumkit_info>)";

TEST(DrumkitXmlTest, ReadsAllThreeLayouts) {
  struct Case {
    const char* what;
    const char* xml;
    const char* name;
    std::vector<std::string> instruments;
  };
  const Case CASES[] = {
      {"the oldest: <filename> in <instrument>",
       OLDEST,
       "Old",
       {"Kick group -1; kick.wav 0.00..1.00", "Hat muted group -1; hat.wav 0.00..1.00"}},
      {"0.9: <layer> in <instrument>",
       LAYERED,
       "Layered",
       {"Snare group 2; soft.wav 0.00..0.50; hard.wav 0.50..1.00"}},
      {"1.x: <layer> in the first <instrumentComponent>",
       COMPONENTS,
       "New",
       {"Ride group -1; ride-a.flac 0.00..1.00; ride-b.flac 0.00..1.00"}},
  };
  for (const Case& c : CASES) {
    hydrogenKit kit;
    std::string problem;
    // The checks below read the parsed kit, so a refusal ends the test here and shows the parser's
    // own reason.
    ASSERT_TRUE(parseDrumkitXml(c.xml, "/kits/x", kit, problem)) << c.what << ": " << problem;
    EXPECT_EQ(kit.name, c.name) << c.what;
    std::vector<std::string> seen;
    for (const hydrogenInstrument& r : kit.instruments) seen.push_back(describe(r));
    EXPECT_EQ(seen, c.instruments) << c.what;
  }
}

TEST(DrumkitXmlTest, RefusesWhatIsNoKit) {
  // In the entity case each name multiplies the one before: a is 4 characters, b 6 times that or
  // 24, c 168 and d 1344, and the kit's name then repeats d. The parser must answer such a text
  // with a refusal, as it does a truncated or mismatched one.
  const char* const CASES[] = {
      "",
      "<drumkit_info><instrumentList><instrument>",                      // cut short
      "<drumkit_info><name>x</name></drumkit_info>",                     // no instruments
      "<!DOCTYPE a [<!ENTITY a 'aaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;'>"  // entities growing
      "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;'>]>"
      "<drumkit_info><name>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</name></drumkit_info>",
      "<drumkit_info><instrumentList><instrument><name>a</instrument></drumkit_info>",  // mismatched
  };
  for (const char* xml : CASES) {
    hydrogenKit kit;
    std::string problem;
    EXPECT_FALSE(parseDrumkitXml(xml, "/kits/x", kit, problem)) << xml;
    // A refusal without a reason would leave the user with nothing to act on, so the text must be
    // filled whenever the result is false.
    EXPECT_FALSE(problem.empty()) << xml;
  }
}

hydrogenKit kitOfNames(const std::vector<std::string>& names) {
  hydrogenKit kit;
  for (const std::string& name : names) {
    hydrogenInstrument r;
    r.name = name;
    // One layer over the full range makes the instrument playable, which it must be to get a key.
    // The file name is only a label, as the key tests write no such file.
    r.layers.push_back({name + ".wav", 0, 1});
    kit.instruments.push_back(r);
  }
  return kit;
}

// Where a drummer's hands expect them, as the shipped kit puts them: kicks
// on Space and the bottom row, hats and snares on the home row, toms to the
// right from high to low, cymbals on the top row, the rest row by row.
TEST(HydrogenKeysTest, RealKitsFallUnderTheHands) {
  struct Case {
    const char* kit;
    std::vector<std::string> names;
    std::vector<std::string> keys;
  };
  // The keys stand in the order of the instruments, not of the keyboard. When several instruments
  // are of one kind, the earlier gets the better key: in the second kit "Kick Long" takes Space
  // and "Kick Short" falls to X.
  const Case CASES[] = {
      {"GMRockKit",
       {"Kick", "Stick", "Snare", "Hand Clap", "Snare Rimshot", "Floor Tom", "Hat Closed", "Tom 2",
        "Hat Pedal", "Tom 1", "Hat Open", "Cowbell", "Ride", "Crash", "Ride 2", "Splash", "Hat Semi-Open",
        "Bell"},
       {"Space", "G", "D", "H", "F", "L", "A", "K", "Z", "J", "S", "T", "O", "Q", "Openbrace", "W", "Y",
        "R"}},
      {"TR808EmulationKit",
       {"Kick Long", "Kick Short", "Snare 1", "Snare 2", "Clap", "Tom Low", "Tom Mid", "Tom Hi", "Closed Hat",
        "Pedal Hat", "Open Hat", "Cymbal", "Shaker", "Conga", "Clave", "Cowbell"},
       {"Space", "X", "D", "F", "H", "L", "K", "J", "A", "Z", "S", "Q", "T", "Y", "U", "I"}},
  };
  for (const Case& c : CASES) EXPECT_EQ(hydrogenKeys(kitOfNames(c.names)), c.keys) << c.kit;
}

TEST(HydrogenKeysTest, MutedInstrumentsStayOffAndEightyTwoFindKeys) {
  std::vector<std::string> names;
  for (int i = 0; i < 82; ++i) names.push_back("Perc " + std::to_string(i));
  hydrogenKit kit = kitOfNames(names);
  kit.instruments[5].muted = true;
  // Without layers there is nothing to play, so this instrument must be passed over just as the
  // muted one is, leaving 80 that need a key.
  kit.instruments[6].layers.clear();
  std::vector<std::string> keys = hydrogenKeys(kit);
  std::set<std::string> distinct;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i == 5 || i == 6) {
      // The empty string holds the place, so that keys[i] still belongs to instruments[i] for
      // those that follow.
      EXPECT_EQ(keys[i], "") << "instrument " << i << " plays nothing";
      continue;
    }
    // getKeyByName answers 0 for a name it doesn't know, so this proves that the kit loader could
    // read the name back.
    EXPECT_NE(getKeyByName(keys[i]), 0) << i << ": " << keys[i];
    EXPECT_TRUE(distinct.insert(keys[i]).second) << keys[i] << " twice";
  }
}

// A kit with more instruments than keys says which it leaves off.
TEST(HydrogenKeysTest, InstrumentsBeyondTheKeysAreNamed) {
  struct Case {
    int instruments;
    int muted;  // the last ones
    std::string told;
  };
  // The number of keys to give out is measured, not written down: 200 instruments are more than
  // the keyboard takes, and those left with an empty string are subtracted. The cases then stay
  // right when the set of keys changes.
  std::vector<std::string> keys = hydrogenKeys(kitOfNames(std::vector<std::string>(200, "Perc")));
  const int KEYS = static_cast<int>(200 - std::count(keys.begin(), keys.end(), ""));
  const std::string after = " instruments; left off the keyboard: ";
  // Muted instruments count neither as needing a key nor in the total. With KEYS + 7 instruments
  // and 1 muted, KEYS + 6 want a key and 6 get none; five of those are named and "..." stands for
  // the sixth. With KEYS + 3 and 3 muted everything fits, so nothing is told.
  const Case CASES[] = {
      {18, 0, ""},
      {KEYS, 0, ""},
      {KEYS + 3, 3, ""},
      {KEYS + 1, 0, "no key is left for 1 of its " + std::to_string(KEYS + 1) + after + "P" + std::to_string(KEYS)},
      {KEYS + 7, 1,
       "no key is left for 6 of its " + std::to_string(KEYS + 6) + after + "P" + std::to_string(KEYS) + ", P" +
           std::to_string(KEYS + 1) + ", P" + std::to_string(KEYS + 2) + ", P" + std::to_string(KEYS + 3) +
           ", P" + std::to_string(KEYS + 4) + ", ..."},
  };
  for (const Case& c : CASES) {
    std::vector<std::string> names;
    for (int i = 0; i < c.instruments; ++i) names.push_back("P" + std::to_string(i));
    hydrogenKit kit = kitOfNames(names);
    for (int i = c.instruments - c.muted; i < c.instruments; ++i) kit.instruments[i].muted = true;
    EXPECT_EQ(keylessInstruments(kit), c.told) << c.instruments << " instruments";
  }
}

// Gives each test a fresh folder holding the LAYERED kit with its two sound files, a loaded fake
// bank and empty records of what was played. Everything a test writes belongs below dir, since
// that is what TearDown removes.
class HydrogenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folders. A
    // folder left by an aborted run with the same id is removed first.
    dir = fs::path(::testing::TempDir()) / ("hydrogen_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Layered");
    std::ofstream(dir / "Layered" / "drumkit.xml") << LAYERED;
    for (const char* file : {"soft.wav", "hard.wav"}) writeWav(dir / "Layered" / file);
    loadFakeBank(sounds, SOUNDS);
    playedSamples.clear();
    resetFakeVoices();
    resetMadeSampleCount();
  }
  void TearDown() override {
    forgetKitSamples();
    fs::remove_all(dir);
  }

  // Writes 64 silent frames of 16-bit mono at 44100 Hz, which is 128 bytes of data. The RIFF size
  // counts what follows it: 8 + 4 + 16 + 8 + 128 = 164 bytes.
  static void writeWav(const fs::path& path) {
    // WAV numbers are little-endian; shifting the bytes out makes that so whatever the byte order
    // of the machine.
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    // The lengths are given because these strings hold zero bytes, at which a plain conversion
    // from a literal would stop. The second rate is bytes per second: 44100 frames of 2 bytes.
    std::string fmt =
        std::string("\x01\x00\x01\x00", 4) + le32(44100) + le32(88200) + std::string("\x02\x00\x10\x00", 4);
    std::string body = "WAVEfmt " + le32(16) + fmt + "data" + le32(128) + std::string(128, '\0');
    std::ofstream(path, std::ios::binary) << "RIFF" << le32(body.size()) << body;
  }

  // A gzip'd tar of the members, each a path and its content, or a link.
  void writeArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files,
                    const char* symlink = nullptr, const char* hardlink = nullptr) {
    archive* out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    archive_write_open_filename(out, path.c_str());
    for (const auto& file : files) {
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, file.first.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      // A tar header carries the size ahead of the data, so it must be set before the header is
      // written.
      archive_entry_set_size(e, static_cast<la_int64_t>(file.second.size()));
      archive_write_header(out, e);
      archive_write_data(out, file.second.data(), file.second.size());
      archive_entry_free(e);
    }
    // A null pointer means that kind of link isn't wanted. The comparisons below are between
    // pointers, not texts: they tell which of the two parameters this round is about.
    for (const char* link : {symlink, hardlink}) {
      if (!link) continue;
      archive_entry* e = archive_entry_new();
      archive_entry_set_pathname(e, "Kit/link.wav");
      archive_entry_set_filetype(e, AE_IFLNK);
      if (link == symlink) archive_entry_set_symlink(e, link);
      if (link == hardlink) archive_entry_set_hardlink(e, link);
      archive_write_header(out, e);
      archive_entry_free(e);
    }
    // Closing writes the end of the tar and flushes the gzip stream; until then the file on disk
    // is incomplete.
    archive_write_close(out);
    archive_write_free(out);
  }

  fs::path dir;
  Sound sounds[SOUNDS];
};

// The converted kit file, loaded as any kit, plays the same files by the
// same volumes: the soft layer below the middle, the hard one above.
TEST_F(HydrogenFilesTest, AConvertedKitLoadsCleanAndKeepsItsLayers) {
  // The kit file goes into a folder beside the kit, so its sample paths have to climb out with
  // "../Layered/".
  fs::path out = dir / "mine" / "layered.ini";
  fs::create_directories(out.parent_path());
  ASSERT_EQ(convertKitCommand((dir / "Layered").string(), out.string(), false), 0);
  // The same call again finds the file in place and must refuse, not overwrite what the user may
  // have edited.
  EXPECT_EQ(convertKitCommand((dir / "Layered").string(), out.string(), false), BAD_START) << "replaced";
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The middle of Hydrogen's 0 to 1 range, 0.5, becomes 128 on the program's scale of 0 to 255.
  // The lines end in CR LF.
  EXPECT_NE(text.find("sample=../Layered/soft.wav, ../Layered/hard.wav\r\nlayers=128\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("choke=group2"), std::string::npos) << text;

  int count = 0;
  kitWarnings warnings;
  instrument* instr = loadDrumkit(out.string(), count, sounds, &warnings);
  ASSERT_EQ(count, 1);
  // No warnings at all: the converter must not write anything the loader complains about.
  EXPECT_EQ(warnings, kitWarnings());
  ASSERT_NE(instr[0].layers, nullptr);
  EXPECT_EQ(instr[0].layers->layers.size(), 2u);
  // The hard layer starts at 128, so a hit of 127 still plays the soft one.
  EXPECT_EQ(instr[0].layers->layers[1].lowest, 128);
  EXPECT_EQ(instr[0].key, getKeyByName("D"));
  EXPECT_EQ(instr[0].note, 38);
  delete[] instr;
}

TEST_F(HydrogenFilesTest, AnArchiveUnpacksOnlyInsideItsFolder) {
  const std::string xml = LAYERED;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* symlink;
    const char* hardlink;
    const char* problemHas;  // null: unpacks
  };
  // The target is unpacked/deeper, so "Kit/../../escaped.wav" would land in unpacked, one level
  // above it. In the last case the second a.wav must fail instead of replacing the first.
  const Case CASES[] = {
      {"a kit", {{"Kit/drumkit.xml", xml}, {"Kit/soft.wav", "x"}}, nullptr, nullptr, nullptr},
      {"a member above the folder",
       {{"Kit/drumkit.xml", xml}, {"Kit/../../escaped.wav", "x"}},
       nullptr,
       nullptr,
       "would lie outside"},
      {"an absolute member", {{"/tmp/escaped.wav", "x"}}, nullptr, nullptr, "would lie outside"},
      {"a link out", {{"Kit/drumkit.xml", xml}}, "/etc/passwd", nullptr, "is a link"},
      {"a hard link", {{"Kit/drumkit.xml", xml}}, nullptr, "Kit/drumkit.xml", "is a link"},
      {"a member twice", {{"Kit/a.wav", "x"}, {"Kit/a.wav", "y"}}, nullptr, nullptr, "File exists"},
  };
  for (const Case& c : CASES) {
    fs::path archivePath = dir / "kit.h2drumkit";
    fs::path into = dir / "unpacked" / "deeper";
    // Files from the case before would raise "File exists" in this one. Only the parent is made
    // again, so the unpacking has to create its target folder itself.
    fs::remove_all(dir / "unpacked");
    fs::create_directories(into.parent_path());
    writeArchive(archivePath, c.files, c.symlink, c.hardlink);
    std::string problem;
    bool unpacked = unpackDrumkitArchive(archivePath.string(), into.string(), problem);
    EXPECT_EQ(unpacked, c.problemHas == nullptr) << c.what << ": " << problem;
    if (c.problemHas) {
      EXPECT_NE(problem.find(c.problemHas), std::string::npos) << c.what << ": " << problem;
    }
    EXPECT_FALSE(fs::exists(dir / "escaped.wav")) << c.what;
    EXPECT_FALSE(fs::exists(dir / "unpacked" / "escaped.wav")) << c.what;
    // Checked in the link cases and the others alike: a refused link must not be left behind on
    // disk.
    EXPECT_FALSE(fs::exists(into / "Kit" / "link.wav")) << c.what;
    if (!c.problemHas) {
      EXPECT_TRUE(fs::is_regular_file(into / "Kit" / "drumkit.xml")) << c.what;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/escaped.wav"));
}

TEST_F(HydrogenFilesTest, AnArchiveKitPlaysFromTheCache) {
  std::string xml = LAYERED;
  std::ifstream wav(dir / "Layered" / "soft.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  writeArchive(dir / "Layered.h2drumkit",
               {{"Layered/drumkit.xml", xml}, {"Layered/soft.wav", bytes}, {"Layered/hard.wav", bytes}});
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string oldCache = cache ? cache : "";
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  std::string problem;
  std::string kitFile = playableHydrogenKit((dir / "Layered.h2drumkit").string(), problem);
  // The environment is put back before the first ASSERT, so a failure can't leave later tests with
  // this cache folder. A variable that wasn't set is removed, not left empty.
  if (cache) {
    setenv("XDG_CACHE_HOME", oldCache.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
  ASSERT_FALSE(kitFile.empty()) << problem;
  EXPECT_EQ(kitFile, (dir / "cache" / "batterlark" / "kits" / "Layered.ini").string());
  // Layered appears twice: the outer folder is named after the archive, the inner one comes from
  // the paths of its members.
  EXPECT_TRUE(
      fs::is_regular_file(dir / "cache" / "batterlark" / "kits" / "Layered" / "Layered" / "hard.wav"));
  int count = 0;
  kitWarnings warnings;
  instrument* instr = loadDrumkit(kitFile, count, sounds, &warnings);
  EXPECT_EQ(warnings, kitWarnings());
  ASSERT_EQ(count, 1);
  // A sound here means that the paths in the cached kit file lead to the unpacked samples.
  EXPECT_NE(instr[0].sound, nullptr);
  delete[] instr;
}

}  // namespace
