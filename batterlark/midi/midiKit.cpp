/*
 * Checks the MIDI entries of a kit category and works out from them how loud a hit is and whether
 * an instrument answers it. readMidiEntries fills a midiEntries record with usable values; the
 * velocity, channel and pedal functions only read it.
 */
#include "midiKit.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "convert.h"
#include "drumkit.h"
#include "iniReader.h"

namespace {

const int MAX_VELOCITY = 127;

}  // namespace

bool parsePedalRange(const char* text, int& low, int& high) {
  int a = 0, b = 0, used = 0;
  // %n notes where the scan stopped, so "10-20" passes and "10-20x" fails.
  if (std::sscanf(text, " %d - %d %n", &a, &b, &used) != 2 || text[used] != '\0') return false;
  if (a < 0 || b > 127 || a > b) return false;
  low = a;
  high = b;
  return true;
}

midiEntries readMidiEntries(iniReader& kit) {
  midiEntries m{};
  const int channel = kit.getIValue("channel", 0);
  if (channel >= 1 && channel <= 16) m.channel = channel;
  const float curve = kit.getFValue("velocitycurve", 1.0f);
  m.velocityCurve = curve > 0 && std::isfinite(curve) ? curve : 1.0;
  const int floor = kit.getIValue("velocityfloor", -1);
  m.floorGiven = floor >= 0 && floor <= 255;
  m.velocityFloor = m.floorGiven ? floor : 0;
  m.pedalGiven = parsePedalRange(kit.getValue("pedal", "").c_str(), m.pedalLow, m.pedalHigh);
  // Without a valid range there is nothing for the pedal to close into.
  m.pedalNote = kit.getBValue("pedalnote", false) && m.pedalGiven;
  return m;
}

int velocityVolume(int volume, int velocity, const midiEntries& m) {
  if (velocity < 1) velocity = 1;
  if (velocity > MAX_VELOCITY) velocity = MAX_VELOCITY;
  // Volume 254 at velocity 64 with no floor given: floor 2, along 0.5, so curve 1 gives 128 and
  // curve 2 gives 65.
  const double floor = m.floorGiven ? m.velocityFloor : volume / static_cast<double>(MAX_VELOCITY);
  const double along = (velocity - 1) / static_cast<double>(MAX_VELOCITY - 1);
  const double curve = m.velocityCurve > 0 ? m.velocityCurve : 1.0;
  return static_cast<int>(std::lround(floor + (volume - floor) * std::pow(along, curve)));
}

bool answersChannel(const midiEntries& m, int channel) { return m.channel == 0 || m.channel == channel; }

bool answersPedal(const midiEntries& m, int position) {
  return !m.pedalGiven || (position >= m.pedalLow && position <= m.pedalHigh);
}

int fallbackNoteOf(const instrument& r) {
  // The range check has to come before soundOffset indexes fileNames.
  const bool kick1 = r.sound && !r.layers && r.soundOffset >= 0 && r.soundOffset < SOUNDS &&
                     std::string(fileNames[r.soundOffset]) == "KICK1";
  return kick1 && r.note == 36 ? 35 : 0;
}
