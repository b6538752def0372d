#include "queuePolicy.h"

#include <algorithm>

namespace {

const int64_t NS_PER_MS = 1000000;

int64_t ms(int value) { return value * NS_PER_MS; }

}  // namespace

QueueSizing::QueueSizing(QueuePolicy policy, unsigned long shortestQueue)
    : policy_(policy), shortestQueue(shortestQueue), trialWait(ms(policy.firstTrialWaitMs)) {}

void QueueSizing::opened(int64_t now) {
  settlesAt = now + ms(policy_.settleMs);
  recentUnderruns.clear();
}

// A trial that ran dry, or a half cut short that had to grow again: the
// next try waits twice as long.
void QueueSizing::failTrial(int64_t now) {
  trialFrom = -1;
  halfUnproven = false;
  changedAt = now;
  trialWait = std::min(2 * trialWait, ms(policy_.longestTrialWaitMs));
}

QueueSizing::Change QueueSizing::ranDry(int64_t now, unsigned long queue) {
  // In silence, once is enough: nothing is heard of it, and the whole
  // is back before the next sound.
  if (onTrial()) {
    failTrial(now);
    return BACK_TO_WHOLE;
  }
  if (now < settlesAt) return KEEP;
  recentUnderruns.push_back(now);
  const int64_t window = ms(policy_.underrunWindowMs);
  recentUnderruns.erase(std::remove_if(recentUnderruns.begin(), recentUnderruns.end(),
                                       [&](int64_t at) { return now - at > window; }),
                        recentUnderruns.end());
  if (static_cast<int>(recentUnderruns.size()) < policy_.underrunsToGrow || 2 * queue > policy_.longestQueue) {
    return KEEP;
  }
  recentUnderruns.clear();
  if (halfUnproven) {
    failTrial(now);
  } else {
    changedAt = now;
  }
  return GROW;
}

QueueSizing::Change QueueSizing::silence(int64_t now, int64_t silentNs, unsigned long queue) {
  if (onTrial()) {
    if (now - trialFrom < ms(policy_.trialMs)) return KEEP;
    // Kept; in the same silence the next half may follow.
    trialFrom = -1;
    trialWait = ms(policy_.firstTrialWaitMs);
    return HALF_KEPT;
  }
  if (silentNs < ms(policy_.silenceBeforeTrialMs)) return KEEP;
  if (halfUnproven) {
    // The half whose trial was cut short is tried as it stands.
    trialFrom = now;
    halfUnproven = false;
    return KEEP;
  }
  if (queue / 2 < shortestQueue || now - changedAt < trialWait) {
    return KEEP;
  }
  trialFrom = now;
  halfUnproven = false;
  return TRY_HALF;
}

void QueueSizing::trialCutShort() {
  if (!onTrial()) return;
  trialFrom = -1;
  halfUnproven = true;
}
