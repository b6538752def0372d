#ifndef BATTERLARK_SOUND_STREAMENGINE_H
#define BATTERLARK_SOUND_STREAMENGINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What a device is opened with: the values asked for, replaced by those the
// device granted.
struct StreamFormat {
  unsigned rate = 44100;
  // 0 before opening: the sink chooses.
  unsigned long period = 64;
  unsigned periods = 2;
  // Set by the device when its queue holds far more than the periods: the
  // frames it holds. The engine then keeps only the periods queued itself,
  // by how much is queued, and grows that write-ahead as far as the device
  // is seen to take at a time (a sound server at a large quantum). 0: the
  // device's queue is the periods, and its waits set the pace.
  unsigned long deepQueue = 0;
  // Whether the device can take back what is queued and not yet played
  // (for a deep queue only): then a silent stream is kept running ahead
  // instead of being stopped, and the silence is taken back for the first
  // sound.
  bool rewinds = false;
  // For a deep queue: the device's own period and wake-up threshold, which a
  // sound server takes as its cycle and as the most it takes in one; 0 (the
  // default): the block. The block the engine mixes stays the period.
  unsigned long cycle = 0;
};

// A device as the stream engine sees it. Every call returns within the time
// it is given or at once; results are counts, or a negative errno.
struct StreamSink {
  // Opens and sets up the device for 16-bit stereo; 0, or a negative errno.
  // The format is updated to what the device granted.
  std::function<int(StreamFormat& format)> open;
  // Waits at most timeoutMs for room in the device's queue; gives the frames
  // of room (0 when the time ran out), or a negative errno.
  std::function<long(int timeoutMs)> waitForRoom;
  // Queues frames without waiting; gives the frames taken (possibly fewer,
  // or -EAGAIN when there is no room), or a negative errno.
  std::function<long(const int16_t* frames, unsigned long count)> write;
  // Makes a stopped or underrun device ready to play again; 0 or a negative
  // errno.
  std::function<int()> prepare;
  // Stops playing at once, dropping what is queued.
  std::function<void()> drop;
  std::function<void()> close;
  // For a deep queue: the frames queued and not yet taken by the device, or
  // a negative errno.
  std::function<long()> queued;
  // For a device that rewinds: takes back up to so many of the latest
  // queued frames; gives the frames taken back, or a negative errno.
  std::function<long(unsigned long frames)> rewind;
};

// Time as the engine reads it: nanoseconds of a monotonic clock, and a wait
// until a point of it that returns early when the engine is woken (a voice
// started) or told to stop.
struct StreamClock {
  std::function<int64_t()> now;
  std::function<void(int64_t deadline)> waitUntil;
};

struct StreamSettings {
  StreamFormat format;
  // Milliseconds of silence after which the device is stopped; 0: never.
  int pauseAfterMs = 1000;
  // A device with a deep queue that rewinds is not stopped by the pause for
  // so long: it is fed silence far ahead at little cost of ours, so that a
  // sound server keeps its short cycle for the next sound (at the server's
  // cost of running that cycle). 0: stopped at once like any other.
  int keepRunningMs = 0;
  // A device that has no room for this long is taken as gone.
  int stallMs = 500;
  // Underruns (or a paced device seen with its whole queue free) this close
  // together mean the device takes more at a time than the queue holds (a
  // sound server running at a larger quantum): the queue is then doubled, up
  // to the longest, by opening the device again.
  int underrunsToGrow = 3;
  int underrunWindowMs = 5000;
  unsigned long longestQueue = 8192;
  // Waits between attempts to reopen a lost device: the first, doubled after
  // each failed attempt up to the longest.
  int reopenFirstMs = 50;
  int reopenLongestMs = 1000;
  // Where the engine tells the user that the device went away or came back:
  // one line each time.
  std::function<void(const std::string& line)> report;
  // Told the frames of silence that passed in a pause between its last
  // block mixed and the first sound, which the device is not given (they
  // would only hold the sound up): a recording of the mix adds them, so that
  // it keeps real time across pauses.
  std::function<void(unsigned long frames)> silenceSkipped;
  // Whether any voice is playing, audible or not (unset: taken as always).
  // Without one, a pause whose device is stopped sleeps until a voice
  // starts and wakes it, instead of mixing silence on every turn.
  std::function<bool()> voicesSound;
};

// Mixes one block of the given number of frames into interleaved stereo.
using StreamMixer = std::function<void(int16_t* block, unsigned long frames)>;

// Keeps a device fed with mixed blocks, one short block at a time, and owns
// the decisions around it:
//
// Playing: each block is mixed once the device has room for it and written
// at once, so a voice started just before it is heard after the one block
// still queued ahead. A device that blocks sets the pace; one that always
// has room (a file, a device that fails) is paced by the clock.
//
// Paused: after a stretch of silence the device is stopped, so that an idle
// program costs next to nothing; mixing goes on by the clock a few blocks at
// a time so voices keep their place (with none playing, not at all: the
// loop sleeps until a voice starts), and the first block that holds sound
// ends the pause at once. A device with a deep queue that rewinds is not
// stopped at first (a sound server would fall back to a long cycle, which the
// first sound then waits through): for a while it is fed silence tens of
// milliseconds ahead on each turn, and the first sound takes that silence
// back down to the write-ahead, so it is heard as soon as any other.
//
// Lost: a device that fails or stalls is closed and reported, and reopened
// with growing waits until it answers; meanwhile mixing goes on by the clock
// as in the pause. No call waits longer than a few milliseconds at a time, so
// a stop request is seen at once whatever the device does.
class StreamEngine {
 public:
  enum Mode { PLAYING, PAUSED, LOST };

  StreamEngine(StreamSink sink, StreamClock clock, StreamMixer mix, StreamSettings settings);

  // Opens the device; false, with the device's error in lastError(), when it
  // cannot be opened: then nothing is to be run.
  bool open();
  // Runs until requestStop, then stops and closes the device.
  void run();
  // One turn of the loop of run: a block written, or a stretch of paused or
  // lost time mixed.
  void step();
  void finish();

  void requestStop();
  bool stopRequested() const { return stopping; }

  Mode mode() const { return mode_; }
  const StreamFormat& format() const { return format_; }
  int lastError() const { return lastError_; }
  int underruns() const { return underruns_; }
  // Times the device was lost, and reopened.
  int losses() const { return losses_; }
  int reopens() const { return reopens_; }
  // Frames kept queued ahead of the device; for a deep queue, the engine's
  // own write-ahead.
  unsigned long writeAhead() const {
    return format_.deepQueue ? writeAhead_ : format_.period * format_.periods;
  }

 private:
  int64_t blockNs() const;
  void mixBlock();
  bool blockIsSilent() const;
  void handToDevice();
  bool waitForRoom(unsigned long frames);
  void stepDeep();
  long lookAtDeepQueue();
  int64_t deepSliceNs() const;
  void tryHalfTheWriteAhead();
  void endTrial();
  bool growWriteAhead(unsigned long taken);
  bool lengthenCycle();
  bool writeSilenceAhead();
  bool keepsRunningInPause() const;
  void noteQueued(long frames);
  void takeBackSilence();
  void stopDevice();
  bool writeBlock();
  bool recoverFrom(long error);
  bool ranDryTooOften();
  bool growQueue();
  void enterPause();
  void mixByClock(bool untilSound);
  bool voicesSound() const;
  void skipSilence(int64_t now);
  void idleTurn();
  void lose(const std::string& why);
  void tryReopen();
  void resumeFrom(Mode was);

  StreamSink sink;
  StreamClock clock;
  StreamMixer mix;
  StreamSettings settings;
  StreamFormat format_;
  std::vector<int16_t> block;
  std::atomic<bool> stopping{false};
  Mode mode_ = PLAYING;
  bool deviceOpen = false;
  bool devicePaces = false;
  int64_t playedOut = 0;
  int64_t mixedUntil = 0;
  int64_t silentBlocks = 0;
  int64_t pauseAfterBlocks = 0;
  int64_t nextReopen = 0;
  std::vector<int64_t> recentUnderruns;
  // Until then, running dry does not count towards a longer queue.
  int64_t settlesAt = 0;
  // The room the device showed before the latest block, and whether the
  // queue has been full since the device last started.
  long roomSeen = 0;
  bool queueFilled = false;
  // A deep queue: the write-ahead kept, what was queued after the latest
  // look or write, and when the device last took frames; whether it has
  // started since it was last prepared.
  unsigned long writeAhead_ = 0;
  // A write-ahead grown is tried at half in silence (tryHalfTheWriteAhead):
  // when it last grew, whether a half is on trial and since when, the whole
  // it goes back to, and the wait before the next try.
  int64_t grewAt = 0;
  bool onTrial = false;
  int64_t trialFrom = 0;
  unsigned long wholeWriteAhead = 0;
  int64_t trialWaitNs = 0;
  long deepFill = 0;
  int64_t lastLookAt = 0;
  int64_t lastTakeAt = 0;
  bool deepStarted = false;
  // Whether the device has taken anything since it was opened.
  bool deepTaking = false;
  // Cleared when the device failed to take back silence: pauses then stop
  // it as on any other device.
  bool rewindWorks = true;
  // Whether the last idle turn found no voice playing and slept long.
  bool quietTurn = false;
  // Whether the pause keeps the device running on silence, and since when.
  bool pauseRunning = false;
  int64_t pausedAt = 0;
  std::vector<int16_t> silence;
  int reopenWaitMs = 0;
  int lastError_ = 0;
  std::atomic<int> underruns_{0};
  std::atomic<int> losses_{0};
  std::atomic<int> reopens_{0};
};

#endif
