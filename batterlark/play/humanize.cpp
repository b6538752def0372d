#include "humanize.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "drumkit.h"

Humanizer::Humanizer()
    : random_(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                                    std::chrono::system_clock::now().time_since_epoch().count())) {}

void Humanizer::seed(unsigned seed) { random_.seed(seed); }

namespace {

// The integer frequencies within cents of the sample's own pitch (1000).
void frequencyRange(int cents, int& low, int& high) {
  low = static_cast<int>(std::ceil(1000.0 * std::exp2(-cents / 1200.0)));
  high = static_cast<int>(std::floor(1000.0 * std::exp2(cents / 1200.0)));
}

}  // namespace

int Humanizer::drawAvoiding(int count, const int* avoid, int avoided) {
  int pick = static_cast<int>(random_() % static_cast<uint32_t>(count - avoided));
  for (int i = 0; i < avoided; ++i) {
    if (pick >= avoid[i]) ++pick;
  }
  return pick;
}

namespace {

// The library mixes a voice's volume in steps of this many of 255: volumes
// closer than that can sound the same.
const int VOLUME_STEP = 2;

// The volumes from low to high that a hit leaves out: those closer than a
// mixer step to the volumes of the latest hits, latest first, as many as the
// range can spare while one volume stays free. Gives how many, sorted.
int recentVolumes(const instrument& r, int low, int high, int* avoid) {
  bool taken[256] = {};
  int avoided = 0;
  for (int i = 0; i < r.recentCount; ++i) {
    int added = 0;
    int around[2 * VOLUME_STEP - 1];
    for (int v = r.recentVolumes[i] - VOLUME_STEP + 1; v < r.recentVolumes[i] + VOLUME_STEP; ++v) {
      if (v >= low && v <= high && !taken[v]) around[added++] = v;
    }
    // The latest hit's own volume at least, where the range has another.
    if (avoided + added >= high - low + 1) {
      if (i == 0 && high > low && r.recentVolumes[0] >= low && r.recentVolumes[0] <= high) {
        taken[r.recentVolumes[0]] = true;
        avoided = 1;
      }
      break;
    }
    for (int k = 0; k < added; ++k) taken[around[k]] = true;
    avoided += added;
  }
  int n = 0;
  for (int v = low; v <= high; ++v) {
    if (taken[v]) avoid[n++] = v - low;
  }
  return n;
}

}  // namespace

void Humanizer::hit(instrument& r, int& volume, int& freq) {
  int64_t spread = std::llabs(static_cast<int64_t>(volume)) * r.humanize / 100;
  int lowVolume = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, volume - spread)));
  int highVolume = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(255, volume + spread)));
  int lowFreq = 1000, highFreq = 1000;
  frequencyRange(r.humanize, lowFreq, highFreq);
  int freqs = highFreq - lowFreq + 1;
  int volumes = highVolume - lowVolume + 1;

  int avoid[256];
  int avoided = recentVolumes(r, lowVolume, highVolume, avoid);
  volume = lowVolume + drawAvoiding(volumes, avoid, avoided);

  int last = r.lastFreq - lowFreq;
  bool avoidLastFreq = volumes == 1 && freqs > 1 && last >= 0 && last < freqs;
  freq = lowFreq + drawAvoiding(freqs, &last, avoidLastFreq ? 1 : 0);

  int kept = std::min(r.recentCount, HUMANIZE_MEMORY - 1);
  std::copy_backward(r.recentVolumes, r.recentVolumes + kept, r.recentVolumes + kept + 1);
  r.recentVolumes[0] = volume;
  r.recentCount = kept + 1;
  r.lastFreq = freq;
}
