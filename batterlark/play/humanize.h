#ifndef BATTERLARK_BATTERLARK_HUMANIZE_H
#define BATTERLARK_BATTERLARK_HUMANIZE_H

#include <random>

struct instrument;

// Varies humanized hits at random, from a generator seeded from the clock
// when it is made; a test sets the seed to repeat a run.
class Humanizer {
 public:
  Humanizer();
  void seed(unsigned seed);

  // Draws the volume and frequency of a hit at random within the
  // instrument's spread. The volume keeps a mixer step away from the volumes
  // of the latest hits (up to HUMANIZE_MEMORY, fewer where the range is
  // narrow), so that no two hits in a row sound the same and a roll does not
  // come back to a level soon; where the range holds a single volume, the
  // pitch leaves out the latest hit's instead. Notes the hit in r.
  void hit(instrument& r, int& volume, int& freq);

 private:
  // Draws a value from 0 to count - 1 at random, leaving out the values in
  // avoid (sorted, distinct, each below count, fewer than count of them).
  int drawAvoiding(int count, const int* avoid, int avoided);

  std::mt19937 random_;
};

#endif
