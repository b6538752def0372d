#ifndef BATTERLARK_BATTERLARK_KITLAYERS_H
#define BATTERLARK_BATTERLARK_KITLAYERS_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "drumkit.h"

class iniReader;

// An instrument that plays the user's own sample files (the entry
// "sample"): velocity layers, softest first, each with alternates that take
// turns. The hit's volume picks the layer; the layer's next alternate plays.
struct sampleLayer {
  std::vector<Sound*> alternates;  // not owned; loaded once per file
  int lowest;                      // the lowest volume (0..255) that plays this layer
  size_t next;                     // the alternate the next hit plays
};

struct kitLayers {
  std::vector<sampleLayer> layers;  // by rising lowest volume; the first's is 0
  std::string label;                // the name the cover shows for it
};

// The sound a hit at volume plays, and the layer's round robin moved on: the last
// layer whose lowest volume the hit reaches (volumes held to 0..255), and in
// it the alternate after the one played last.
Sound* pickSample(kitLayers& layers, int volume);

// The lowest volume of each of count layers: 0..255 split evenly, or the
// boundaries of a "layers" value (the lowest volume of each layer after the
// first, rising, 1 to 255). A value that gives no such boundaries gives the
// even split and sets problem.
std::vector<int> layerBoundaries(size_t count, const std::string& value, std::string& problem);

// A warning found while loading, with the line of the kit file it is about.
using kitProblems = std::vector<std::pair<int, std::string>>;

// What loading a kit's sample files needs and tells.
struct sampleLoading {
  std::string kitDirectory;  // where relative paths start; "" for the working directory
  int rate;                  // the mixer's
  kitProblems problems;
};

// The directory of the kit file at path, for sampleLoading.
std::string directoryOf(const std::string& path);

// Reads the entries "sample", "layers" and "note" of the kit's current
// category (number category, -1 for the global one) into r, which the
// loader has read otherwise: with a "sample" entry, r plays its files
// (r.sound their first sound, r.layers the layers; both null when none
// loads), and r.soundOffset is -1. Every kit's files stay loaded until the
// next kit loads (forgetKitSamples).
void readSampleEntries(iniReader& kit, int category, sampleLoading& loading, instrument& r);

// Loads every sample file that the kit's instruments 1 to instruments name,
// on a few threads at once, so that readSampleEntries finds them loaded:
// loadDrumkit calls it before it reads the instruments. It leaves the
// kit's category selection changed. Warnings about the files still come
// from readSampleEntries, in kit order.
void loadKitSampleFiles(iniReader& kit, int instruments, const sampleLoading& loading);

// Frees the sample files of the kit loaded last; loadDrumkit calls it.
void forgetKitSamples();

// The General MIDI percussion note an instrument's name suggests in English
// ("Kick", "snare_hard", "Hi-Hat Open", "floor tom"), or 0 for none.
int noteByName(const std::string& name);

// Gives every instrument without a note (0) the lowest note from 35 up
// that no instrument of the kit has.
void assignFreeNotes(instrument* instr, int instruments);

// What the cover and the key map call the instrument's sound.
std::string soundName(const instrument& r);

#endif
