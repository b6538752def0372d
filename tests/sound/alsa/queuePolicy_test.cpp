// The queue policy's decisions, swept over its parameters: for each set of
// values, every promise the policy makes is checked at the edges those values
// draw (one underrun short of growing, just inside and outside the window,
// the end of the settling time, the trial's length and waits).

#include "queuePolicy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const int64_t MS = 1000000;
const unsigned long SHORTEST = 128;

struct Sweep {
  const char* what;
  QueuePolicy policy;
};

QueuePolicy with(int toGrow, int windowMs, int settleMs, unsigned long longest, int silenceMs, int trialMs,
                 int firstWaitMs, int longestWaitMs) {
  return {toGrow, windowMs, settleMs, longest, silenceMs, trialMs, firstWaitMs, longestWaitMs};
}

const Sweep SWEEPS[] = {
    {"the defaults", QueuePolicy()},
    {"one underrun grows, no settling", with(1, 100, 0, 1024, 0, 50, 0, 0)},
    {"many underruns in a short window", with(5, 250, 300, 4096, 20, 200, 1000, 8000)},
    {"a long window, a long settling", with(2, 20000, 3000, 512, 500, 1000, 60000, 61000)},
};

class QueuePolicyTest : public ::testing::TestWithParam<Sweep> {
 protected:
  QueuePolicy policy = GetParam().policy;
  QueueSizing sizing{policy, SHORTEST};
  // Settled: the device opened long enough ago.
  int64_t now = 0;

  void openSettled() {
    sizing.opened(now);
    now += policy.settleMs * MS;
  }

  // Underruns one after another, spaced by so long; the change the last
  // one brought.
  QueueSizing::Change underruns(int count, int64_t spacing, unsigned long queue) {
    QueueSizing::Change change = QueueSizing::KEEP;
    for (int i = 0; i < count; ++i) {
      if (i > 0) now += spacing;
      change = sizing.ranDry(now, queue);
      if (change != QueueSizing::KEEP) return change;
    }
    return change;
  }

  // Grows the queue from the shortest to twice it, as a busy moment would.
  void growOnce() {
    openSettled();
    ASSERT_EQ(underruns(policy.underrunsToGrow, 0, SHORTEST), QueueSizing::GROW);
    sizing.opened(now);
  }
};

TEST_P(QueuePolicyTest, GrowsOnEnoughUnderrunsWithinTheWindow) {
  openSettled();
  if (policy.underrunsToGrow > 1) {
    EXPECT_EQ(underruns(policy.underrunsToGrow - 1, 0, SHORTEST), QueueSizing::KEEP) << "one underrun short";
  }
  EXPECT_EQ(sizing.ranDry(now, SHORTEST), QueueSizing::GROW);
  // The count starts afresh after growing.
  now += policy.settleMs * MS;
  if (policy.underrunsToGrow > 1) {
    EXPECT_EQ(sizing.ranDry(now, 2 * SHORTEST), QueueSizing::KEEP);
  }
}

TEST_P(QueuePolicyTest, UnderrunsSpreadWiderThanTheWindowNeverGrow) {
  if (policy.underrunsToGrow == 1) GTEST_SKIP() << "one underrun is always enough";
  openSettled();
  const int64_t beyondWindow = policy.underrunWindowMs * MS + 1;
  EXPECT_EQ(underruns(10 * policy.underrunsToGrow, beyondWindow, SHORTEST), QueueSizing::KEEP);
  // The first and the last just the window apart, they do.
  openSettled();
  const int64_t withinWindow = policy.underrunWindowMs * MS / (policy.underrunsToGrow - 1);
  EXPECT_EQ(underruns(policy.underrunsToGrow, withinWindow, SHORTEST), QueueSizing::GROW);
}

TEST_P(QueuePolicyTest, UnderrunsWhileSettlingDoNotCount) {
  if (policy.settleMs == 0) GTEST_SKIP() << "no settling time";
  sizing.opened(now);
  now += policy.settleMs * MS - 1;
  EXPECT_EQ(underruns(10 * policy.underrunsToGrow, 0, SHORTEST), QueueSizing::KEEP);
  // Nor do they later, added to new ones.
  now += 1;
  if (policy.underrunsToGrow > 1) {
    EXPECT_EQ(underruns(policy.underrunsToGrow - 1, 0, SHORTEST), QueueSizing::KEEP);
  }
  EXPECT_EQ(sizing.ranDry(now, SHORTEST), QueueSizing::GROW);
  // Opened again with the longer queue: settling starts over.
  sizing.opened(now);
  EXPECT_EQ(underruns(10 * policy.underrunsToGrow, 0, 2 * SHORTEST), QueueSizing::KEEP);
}

TEST_P(QueuePolicyTest, NeverGrowsBeyondTheLongest) {
  openSettled();
  const unsigned long atHalf = policy.longestQueue / 2;
  EXPECT_EQ(underruns(policy.underrunsToGrow, 0, atHalf), QueueSizing::GROW) << "up to the longest";
  openSettled();
  EXPECT_EQ(underruns(10 * policy.underrunsToGrow, 0, atHalf + 1), QueueSizing::KEEP);
}

TEST_P(QueuePolicyTest, AQueueAtItsShortestIsNeverTried) {
  openSettled();
  now += 10 * (policy.longestTrialWaitMs + policy.silenceBeforeTrialMs + 1) * MS;
  EXPECT_EQ(sizing.silence(now, 3600000 * MS, SHORTEST), QueueSizing::KEEP);
  EXPECT_EQ(sizing.silence(now, 3600000 * MS, 2 * SHORTEST - 1), QueueSizing::KEEP);
}

// A grown queue is tried at half once silence has lasted long enough and
// the wait since it grew is over; a half that holds for the trial is kept.
TEST_P(QueuePolicyTest, AGrownQueueIsTriedAtHalfInSilence) {
  growOnce();
  const int64_t enoughSilence = policy.silenceBeforeTrialMs * MS;
  const int64_t grewAt = now;
  if (policy.firstTrialWaitMs > 0) {
    now = grewAt + policy.firstTrialWaitMs * MS - 1;
    EXPECT_EQ(sizing.silence(now, 3600000 * MS, 2 * SHORTEST), QueueSizing::KEEP) << "before the wait";
  }
  now = grewAt + policy.firstTrialWaitMs * MS;
  if (policy.silenceBeforeTrialMs > 0) {
    EXPECT_EQ(sizing.silence(now, enoughSilence - 1, 2 * SHORTEST), QueueSizing::KEEP) << "silence too short";
  }
  ASSERT_EQ(sizing.silence(now, enoughSilence, 2 * SHORTEST), QueueSizing::TRY_HALF);
  EXPECT_TRUE(sizing.onTrial());
  const int64_t trialFrom = now;
  if (policy.trialMs > 0) {
    now = trialFrom + policy.trialMs * MS - 1;
    EXPECT_EQ(sizing.silence(now, enoughSilence, SHORTEST), QueueSizing::KEEP) << "trial not over";
  }
  now = trialFrom + policy.trialMs * MS;
  EXPECT_EQ(sizing.silence(now, enoughSilence, SHORTEST), QueueSizing::HALF_KEPT);
  EXPECT_FALSE(sizing.onTrial());
  EXPECT_EQ(sizing.silence(now, 3600000 * MS, SHORTEST), QueueSizing::KEEP) << "below the shortest";
}

// A half that runs dry on trial goes back at once, even while settling, and
// the next trial waits twice as long, up to the longest wait.
TEST_P(QueuePolicyTest, AHalfThatRunsDryGoesBackAndTheWaitDoubles) {
  growOnce();
  int64_t wait = policy.firstTrialWaitMs * MS;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    now += wait;
    ASSERT_EQ(sizing.silence(now, policy.silenceBeforeTrialMs * MS, 2 * SHORTEST), QueueSizing::TRY_HALF);
    sizing.opened(now);
    EXPECT_EQ(sizing.ranDry(now, SHORTEST), QueueSizing::BACK_TO_WHOLE);
    sizing.opened(now);
    wait = std::min(2 * wait, policy.longestTrialWaitMs * MS);
    EXPECT_EQ(sizing.trialWaitNs(), wait);
    if (wait > 0) {
      EXPECT_EQ(sizing.silence(now + wait - 1, 3600000 * MS, 2 * SHORTEST), QueueSizing::KEEP);
    }
  }
  // A trial that holds brings the wait back to the first.
  now += wait;
  ASSERT_EQ(sizing.silence(now, policy.silenceBeforeTrialMs * MS, 2 * SHORTEST), QueueSizing::TRY_HALF);
  now += policy.trialMs * MS;
  EXPECT_EQ(sizing.silence(now, policy.silenceBeforeTrialMs * MS, SHORTEST), QueueSizing::HALF_KEPT);
  EXPECT_EQ(sizing.trialWaitNs(), policy.firstTrialWaitMs * MS);
}

// A sound before the trial is over leaves the half in place, unproven: the
// next silence tries it as it stands, and a growth before then counts as a
// failed trial.
TEST_P(QueuePolicyTest, ATrialCutShortIsTriedAgainAsItStands) {
  for (bool growsFirst : {false, true}) {
    SCOPED_TRACE(growsFirst ? "grows before the next silence" : "the next silence");
    sizing = QueueSizing(policy, SHORTEST);
    now = 0;
    growOnce();
    now += policy.firstTrialWaitMs * MS;
    const int64_t silence = policy.silenceBeforeTrialMs * MS;
    ASSERT_EQ(sizing.silence(now, silence, 2 * SHORTEST), QueueSizing::TRY_HALF);
    sizing.opened(now);
    sizing.trialCutShort();
    EXPECT_FALSE(sizing.onTrial());
    if (growsFirst) {
      now += policy.settleMs * MS;
      EXPECT_EQ(underruns(policy.underrunsToGrow, 0, SHORTEST), QueueSizing::GROW);
      EXPECT_EQ(sizing.trialWaitNs(), std::min(2 * policy.firstTrialWaitMs, policy.longestTrialWaitMs) * MS);
      continue;
    }
    EXPECT_EQ(sizing.silence(now, silence, SHORTEST), QueueSizing::KEEP) << "no reopening for it";
    EXPECT_TRUE(sizing.onTrial());
    EXPECT_EQ(sizing.ranDry(now, SHORTEST), QueueSizing::BACK_TO_WHOLE);
  }
}

INSTANTIATE_TEST_SUITE_P(Sweep, QueuePolicyTest, ::testing::ValuesIn(SWEEPS),
                         [](const ::testing::TestParamInfo<Sweep>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c) {
                             if (isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
