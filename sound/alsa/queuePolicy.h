#ifndef BATTERLARK_SOUND_QUEUEPOLICY_H
#define BATTERLARK_SOUND_QUEUEPOLICY_H

#include <cstdint>
#include <vector>

// How long the device's queue is kept: its numbers, each named with its
// default. A queue that keeps running dry grows; one grown by a busy moment
// is tried shorter again in the silences, where running dry is not heard.
struct QueuePolicy {
  // Underruns this many within the window grow the queue to twice its
  // length; fewer, spread over seconds, are a busy machine that a longer
  // queue would only make late.
  int underrunsToGrow = 3;
  int underrunWindowMs = 5000;
  // How long after the device is opened (first, again with another queue,
  // or after a loss) its underruns say nothing about the queue: a sound
  // server switching its cycle to a new client runs it dry a few times at
  // first (through PipeWire, up to ten times in the first 600 ms while
  // another client kept the graph at a long cycle).
  int settleMs = 1000;
  // The longest queue grown to, in frames.
  unsigned long longestQueue = 8192;
  // A queue longer than it started is tried at half after this much
  // silence, and no sooner than the trial wait after it last changed; the
  // wait doubles after each trial that ran dry, up to the longest. A half
  // that plays the trial's length of silence without running dry is kept.
  int silenceBeforeTrialMs = 100;
  int trialMs = 500;
  int firstTrialWaitMs = 10000;
  int longestTrialWaitMs = 320000;
};

// The decisions of a QueuePolicy, from what the device did and when (ns of
// a monotonic clock); the caller opens the device again as told.
class QueueSizing {
 public:
  enum Change {
    KEEP,
    // Twice the queue: it ran dry too often.
    GROW,
    // Half the queue, on trial.
    TRY_HALF,
    // The trial ran dry: back to twice the queue on trial.
    BACK_TO_WHOLE,
    // The half held through its trial and is kept (the queue stays).
    HALF_KEPT,
  };

  QueueSizing(QueuePolicy policy, unsigned long shortestQueue);

  // The device was opened at now, with any queue.
  void opened(int64_t now);
  // The device ran dry at now, with a queue of so many frames.
  Change ranDry(int64_t now, unsigned long queue);
  // A silent block was handed to the device at now, the last sound having
  // played out of the queue silentNs ago (negative: it is still queued).
  Change silence(int64_t now, int64_t silentNs, unsigned long queue);
  // A sound or a pause came before the trial ended: the half stays, not
  // shown good; the next silence tries it as it stands, and a growth before
  // then counts as its failure.
  void trialCutShort();

  bool onTrial() const { return trialFrom >= 0; }
  int64_t trialWaitNs() const { return trialWait; }
  const QueuePolicy& policy() const { return policy_; }

 private:
  void failTrial(int64_t now);

  QueuePolicy policy_;
  unsigned long shortestQueue;
  int64_t settlesAt = 0;
  std::vector<int64_t> recentUnderruns;
  int64_t changedAt = 0;
  // When the half on trial was opened; -1: none on trial.
  int64_t trialFrom = -1;
  // A half whose trial was cut short.
  bool halfUnproven = false;
  int64_t trialWait;
};

#endif
