#ifndef BATTERLARK_SOUND_STREAMENGINE_H
#define BATTERLARK_SOUND_STREAMENGINE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "queuePolicy.h"

// What a device is opened with: the values asked for, replaced by those the
// device granted.
struct StreamFormat {
  unsigned rate = 44100;
  // 0 before opening: the sink chooses.
  unsigned long period = 64;
  unsigned periods = 2;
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
  // Queues frames without waiting; gives the frames the device consumed
  // (possibly fewer, or -EAGAIN when there is no room), or a negative errno.
  std::function<long(const int16_t* frames, unsigned long count)> write;
  // Makes a stopped or underrun device ready to play again; 0 or a negative
  // errno.
  std::function<int()> prepare;
  // Stops playing at once, dropping what is queued.
  std::function<void()> drop;
  std::function<void()> close;
};

// Time as the engine reads it: nanoseconds of a monotonic clock, and a wait
// until a point of it that returns early when the engine is woken (a voice
// started) or asked to stop.
struct StreamClock {
  std::function<int64_t()> now;
  std::function<void(int64_t deadline)> waitUntil;
};

struct StreamSettings {
  StreamFormat format;
  QueuePolicy queue;
  // Milliseconds of silence after which the device is stopped; 0: never.
  int pauseAfterMs = 1000;
  // A device that has no room for this long is taken as gone.
  int stallMs = 500;
  // Waits between attempts to reopen a lost device: the first, doubled after
  // each failed attempt up to the longest.
  int reopenFirstMs = 50;
  int reopenLongestMs = 1000;
  // Where the engine reports that the device went away or came back, or
  // changed its queue: one line each time, from the mixing thread.
  std::function<void(const std::string& line)> report;
  // Reported the frames of silence that passed in a pause between its last
  // block mixed and the first sound, which the device is not given (they
  // would only hold the sound up): a recording of the mix adds them, so that
  // it keeps real time across pauses.
  std::function<void(unsigned long frames)> silenceSkipped;
  // Whether any voice is playing, audible or not (unset: taken as always).
  // Without one, a pause sleeps until a voice starts and wakes it, instead
  // of mixing silence on every iteration.
  std::function<bool()> voicesSound;
};

// Mixes one block of the given number of frames into interleaved stereo.
using StreamMixer = std::function<void(int16_t* block, unsigned long frames)>;

// Keeps a device fed with mixed blocks, one short block at a time, and owns
// the decisions around it:
//
// Playing: each block is mixed once the device has room for it and written
// at once, so a voice started just before it is heard after the queue still
// ahead of it. A device that blocks sets the pace; one that always has room
// (a file, a device that fails) is paced by the clock. The queue grows and
// comes back down as its QueuePolicy says, by opening the device again.
//
// Paused: after a stretch of silence the device is stopped, so that an idle
// program costs next to nothing; mixing goes on by the clock a few blocks at
// a time so voices keep their place (with none playing, not at all: the
// loop sleeps until a voice starts), and the first block that holds sound
// ends the pause at once.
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
  // One iteration of the loop of run: a block written, or a stretch of
  // paused or lost time mixed.
  void step();
  void finish();

  void requestStop();
  bool stopRequested() const { return stopping; }

  Mode mode() const;
  const StreamFormat& format() const { return format_; }
  int lastError() const { return lastError_; }
  int underruns() const { return underruns_; }
  // Times the device was lost, and reopened.
  int losses() const { return losses_; }
  int reopens() const { return reopens_; }
  // Frames kept queued ahead of the device: its target fill level.
  unsigned long targetFill() const { return format_.period * format_.periods; }
  const QueueSizing& queueSizing() const { return sizing; }

 private:
  enum class State {
    // Not opened yet, or finished.
    CLOSED,
    // Playing on a device that has not yet made the loop wait for room (a
    // file never does): the loop keeps time by the clock.
    PLAYING_BY_CLOCK,
    // Playing on a device whose waits set the pace.
    PLAYING_BY_DEVICE,
    // The device is stopped; mixing goes on by the clock.
    PAUSED,
    // Paused with no voice playing: the loop sleeps until one starts.
    PAUSED_QUIET,
    // The device failed; it is tried again from time to time.
    LOST,
  };

  int64_t blockNs() const;
  bool playing() const;
  void paceByClock();
  void mixBlock();
  bool blockIsSilent() const;
  void handToDevice();
  void sizeQueueInSilence();
  bool waitForRoom(unsigned long frames);
  bool writeBlock();
  bool recoverFrom(long error);
  enum DryOutcome { QUEUE_KEPT, DEVICE_REOPENED, DEVICE_LOST };
  DryOutcome ranDry();
  bool reopenWithPeriods(unsigned periods, const char* reported);
  void enterPause();
  void mixByClock(bool untilSound);
  bool voicesSound() const;
  void skipSilence(int64_t now);
  void idleStep();
  void lose(const std::string& why);
  void tryReopen();
  void resume();

  StreamSink sink;
  StreamClock clock;
  StreamMixer mix;
  StreamSettings settings;
  StreamFormat format_;
  QueueSizing sizing;
  State state = State::CLOSED;
  std::vector<int16_t> block;
  std::atomic<bool> stopping{false};
  // When the written sound plays out, by the clock (PLAYING_BY_CLOCK), and
  // up to when a paused or lost stream has mixed.
  int64_t playedOut = 0;
  int64_t mixedUntil = 0;
  int64_t silentBlocks = 0;
  int64_t pauseAfterBlocks = 0;
  int64_t nextReopen = 0;
  int reopenWaitMs = 0;
  // The room the device showed before the latest block, and whether the
  // queue has been full since the device last started: a device that sets
  // the pace and then shows its whole queue free has run dry, reported or
  // not.
  long roomSeen = 0;
  bool queueFilled = false;
  int lastError_ = 0;
  std::atomic<int> underruns_{0};
  std::atomic<int> losses_{0};
  std::atomic<int> reopens_{0};
};

#endif
