#include <allegro.h>
#include <gtest/gtest.h>

#include <vector>

#include "keyStatesClass.h"

namespace {

// The tracker reads the library's live key array, which a test can write
// directly; the X11 driver stores -1 for a held key.
const char HELD = -1;

class KeyStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < KEY_MAX; ++i) key[i] = 0;
  }
  void TearDown() override { SetUp(); }

  keyStatesClass tracker;
};

TEST_F(KeyStatesTest, LatchTable) {
  struct Step {
    const char* what;
    char live;
    int latchBefore;  // -1: leave the latch as the previous step left it
    int expected;
  };
  const Step steps[] = {
      {"up, nothing pending", 0, 0, 0},
      {"held, not reported", HELD, 0, 1},
      {"held, reported", HELD, -1, 0},
      {"held again, still reported", 1, -1, 0},
      {"released", 0, -1, 0},
      {"pressed again", 1, -1, 1},
      {"held with latch 7", HELD, 7, 0},
      {"released with latch 7", 0, 7, 0},
      {"pressed after latch 7 cleared", HELD, -1, 1},
  };
  for (const Step& s : steps) {
    if (s.latchBefore >= 0) tracker.setState(KEY_A, s.latchBefore);
    key[KEY_A] = s.live;
    EXPECT_EQ(tracker[KEY_A], s.expected) << s.what;
  }
}

TEST_F(KeyStatesTest, FreshTrackerReportsAKeyAlreadyHeld) {
  key[KEY_SPACE] = HELD;
  keyStatesClass fresh;
  EXPECT_EQ(fresh[KEY_SPACE], 1);
  EXPECT_EQ(fresh[KEY_SPACE], 0);
}

TEST_F(KeyStatesTest, CodesOutsideTheTableGiveZeroAndChangeNothing) {
  key[0] = HELD;
  for (int id : {-1, 127, 128, 100000, -100000}) {
    EXPECT_EQ(tracker[id], 0) << id;
    tracker.setState(id, 1);
  }
  // Code 0's latch was left clear, so its hold is still a new press.
  EXPECT_EQ(tracker[0], 1);
  for (int i = 1; i < KEY_CODES; ++i) {
    key[i] = HELD;
    EXPECT_EQ(tracker[i], 1) << i;
  }
}

TEST_F(KeyStatesTest, AnyKeyConsumesOnlyTheFirstPress) {
  key[5] = HELD;
  key[10] = HELD;
  EXPECT_TRUE(tracker.anyKey());
  EXPECT_EQ(tracker[5], 0);
  EXPECT_EQ(tracker[10], 1);
}

TEST_F(KeyStatesTest, AnyKeyWithNothingHeldClearsEveryLatch) {
  for (int i = 0; i < KEY_CODES; ++i) tracker.setState(i, 1);
  EXPECT_FALSE(tracker.anyKey());
  for (int i = 0; i < KEY_CODES; ++i) {
    key[i] = HELD;
    EXPECT_EQ(tracker[i], 1) << i;
  }
}

TEST_F(KeyStatesTest, ResetAllReportsAHeldKeyAgain) {
  key[KEY_Z] = HELD;
  EXPECT_EQ(tracker[KEY_Z], 1);
  tracker.resetAll();
  EXPECT_EQ(tracker[KEY_Z], 1);
}

TEST_F(KeyStatesTest, SetStateSuppressesAHoldUntilTheKeyIsSeenUp) {
  key[KEY_Q] = HELD;
  tracker.setState(KEY_Q, 1);
  EXPECT_EQ(tracker[KEY_Q], 0);
  EXPECT_EQ(tracker[KEY_Q], 0);
  key[KEY_Q] = 0;
  EXPECT_EQ(tracker[KEY_Q], 0);
  key[KEY_Q] = HELD;
  EXPECT_EQ(tracker[KEY_Q], 1);
}

// Only the state a query finds counts: a press and release between two
// queries is never reported, and a release and new press between them is
// the same hold, reported once.
TEST_F(KeyStatesTest, OnlyTheStateAQuerySeesCounts) {
  struct Step {
    const char* what;
    std::vector<char> live;  // written in turn before the query
    int expected;
  };
  const Step steps[] = {
      {"up", {0}, 0},
      {"pressed and released between queries", {HELD, 0}, 0},
      {"held", {HELD}, 1},
      {"released and pressed again between queries", {0, HELD}, 0},
      {"still held", {HELD}, 0},
      {"released", {0}, 0},
      {"pressed again", {HELD}, 1},
  };
  for (const Step& s : steps) {
    for (char live : s.live) key[KEY_B] = live;
    EXPECT_EQ(tracker[KEY_B], s.expected) << s.what;
  }
}

// The held state follows the live key and leaves its press to the queries.
TEST_F(KeyStatesTest, HeldFollowsTheKeyWithoutTakingItsPress) {
  const int A = 1;
  EXPECT_EQ(tracker.held(A), 0);
  key[A] = HELD;
  EXPECT_EQ(tracker.held(A), 1);
  EXPECT_EQ(tracker.held(A), 1);
  EXPECT_EQ(tracker[A], 1);
  EXPECT_EQ(tracker.held(A), 1);
  key[A] = 0;
  EXPECT_EQ(tracker.held(A), 0);
  for (int id : {-1, 127, 100000}) EXPECT_EQ(tracker.held(id), 0) << id;
}

}  // namespace
