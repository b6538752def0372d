#include <allegro.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "drumkit.h"

namespace {

const int RATE = 44100;
const double FULL_SCALE = 32768.0;

// Cymbals and the bell tree may ring for four seconds; every other slot ends by two.
const char* const LONG_SLOTS[] = {
    "BELLTREE", "CYMBELL", "CYMCHINA", "CYMCRSH1", "CYMCRSH2", "CYMRIDE1", "CYMRIDE2", "CYMSPLSH",
};

// The bounds every sample of the bank meets. All slots are normalised to the
// same peak, so there is no lower allowance for quiet effects.
const double MIN_SECONDS = 0.005;
const double MAX_SECONDS = 2.1;
const double MAX_LONG_SECONDS = 4.1;
const double MIN_PEAK_DBFS = -1.5;
const double MAX_PEAK_DBFS = -0.5;
const double MAX_DC_MEAN = 0.003;       // of full scale
const double SILENCE_DBFS = -60.0;      // quieter than this counts as silence
const double MAX_LEAD_SECONDS = 0.005;  // until the first sound
const double TAIL_SECONDS = 0.001;      // the end that must have faded out

struct Wav {
  int format = 0;
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<int16_t> samples;
};

uint32_t littleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Reads the "fmt " and "data" chunks of a RIFF WAVE file, skipping any others;
// gives an empty string on success and what was wrong otherwise.
std::string readWav(const std::string& path, Wav& wav) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot be opened";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return "is not a RIFF WAVE file";
  }
  bool haveFormat = false, haveData = false;
  size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    size_t size = littleEndian(bytes, at + 4, 4);
    size_t body = at + 8;
    if (body + size > bytes.size()) return "has a chunk \"" + id + "\" that runs past the end";
    if (id == "fmt " && size >= 16) {
      wav.format = littleEndian(bytes, body, 2);
      wav.channels = littleEndian(bytes, body + 2, 2);
      wav.rate = littleEndian(bytes, body + 4, 4);
      wav.bits = littleEndian(bytes, body + 14, 2);
      haveFormat = true;
    } else if (id == "data") {
      for (size_t i = 0; i + 1 < size; i += 2) {
        wav.samples.push_back(static_cast<int16_t>(littleEndian(bytes, body + i, 2)));
      }
      haveData = true;
    }
    at = body + size + (size & 1);  // chunks are padded to an even length
  }
  if (!haveFormat) return "has no format chunk";
  if (!haveData) return "has no data chunk";
  return "";
}

bool isLongSlot(const std::string& name) {
  for (const char* slot : LONG_SLOTS) {
    if (name == slot) return true;
  }
  return false;
}

double dbfs(double level) { return 20.0 * std::log10(level / FULL_SCALE); }

// Everything wrong with one decoded sample of the named slot, one line each.
std::string faultsOf(const std::string& name, const Wav& wav) {
  std::ostringstream faults;
  if (wav.format != 1) faults << "format " << wav.format << ", not PCM (1)\n";
  if (wav.bits != 16) faults << wav.bits << " bits, not 16\n";
  if (wav.channels != 1) faults << wav.channels << " channels, not mono\n";
  if (wav.rate != RATE) faults << wav.rate << " Hz, not " << RATE << "\n";
  if (!faults.str().empty()) return faults.str();

  const std::vector<int16_t>& s = wav.samples;
  const double seconds = static_cast<double>(s.size()) / RATE;
  const double maxSeconds = isLongSlot(name) ? MAX_LONG_SECONDS : MAX_SECONDS;
  if (seconds <= MIN_SECONDS || seconds > maxSeconds) {
    faults << "lasts " << seconds << " s, not within (" << MIN_SECONDS << ", " << maxSeconds << "]\n";
    if (seconds <= MIN_SECONDS) return faults.str();
  }

  int peak = 0;
  double sum = 0;
  for (int16_t v : s) {
    peak = std::max(peak, std::abs(static_cast<int>(v)));
    sum += v;
  }
  const double peakDbfs = dbfs(peak);
  if (peakDbfs < MIN_PEAK_DBFS || peakDbfs > MAX_PEAK_DBFS) {
    faults << "peak at " << peakDbfs << " dBFS, not within [" << MIN_PEAK_DBFS << ", " << MAX_PEAK_DBFS
           << "]\n";
  }
  const double mean = sum / s.size() / FULL_SCALE;
  if (std::abs(mean) > MAX_DC_MEAN) faults << "DC offset " << mean << " of full scale\n";

  const double silence = FULL_SCALE * std::pow(10.0, SILENCE_DBFS / 20.0);
  size_t firstSound = 0;
  while (firstSound < s.size() && std::abs(s[firstSound]) < silence) ++firstSound;
  if (firstSound > MAX_LEAD_SECONDS * RATE) {
    faults << "silent for the first " << 1000.0 * firstSound / RATE << " ms\n";
  }

  int tailPeak = 0;
  for (size_t i = s.size() - static_cast<size_t>(TAIL_SECONDS * RATE); i < s.size(); ++i) {
    tailPeak = std::max(tailPeak, std::abs(static_cast<int>(s[i])));
  }
  if (tailPeak > silence) faults << "ends at " << dbfs(tailPeak) << " dBFS, not faded out\n";
  return faults.str();
}

TEST(SoundBank, EverySlotHasAGoodSample) {
  for (int i = 0; i < SOUNDS; ++i) {
    const std::string name = fileNames[i];
    const std::string path = std::string(BATTERLARK_SOUNDS_DIR) + "/" + name + ".WAV";

    SAMPLE* sample = load_sample(path.c_str());
    EXPECT_NE(sample, nullptr) << "slot " << i << " " << name << ": " << path << " does not load";
    if (sample) destroy_sample(sample);

    Wav wav;
    std::string unreadable = readWav(path, wav);
    if (!unreadable.empty()) {
      ADD_FAILURE() << "slot " << i << " " << name << ": " << path << " " << unreadable;
      continue;
    }
    std::string faults = faultsOf(name, wav);
    EXPECT_EQ(faults, "") << "slot " << i << " " << name << " (" << path << ")";
  }
}

}  // namespace
