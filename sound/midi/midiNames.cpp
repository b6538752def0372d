/*
 * Words a MIDI message for display by the upper four bits of its status byte, counting channels
 * from 1: 0x99 0x26 0x64 gives "note 38 velocity 100 channel 10".
 */
#include "midiNames.h"

std::string midiMessageName(const uint8_t* bytes, size_t size) {
  if (size < 3) return "";
  const int kind = bytes[0] & 0xF0;
  const std::string data1 = std::to_string(bytes[1] & 0x7F), data2 = std::to_string(bytes[2] & 0x7F);
  const std::string channel = " channel " + std::to_string((bytes[0] & 0x0F) + 1);
  if (kind == 0x90 && (bytes[2] & 0x7F) > 0) return "note " + data1 + " velocity " + data2 + channel;
  if (kind == 0xB0) return "controller " + data1 + " value " + data2 + channel;
  if (kind == 0xA0) return "aftertouch " + data1 + " pressure " + data2 + channel;
  return "";
}
