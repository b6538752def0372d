#include "streamEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace {

const int CHANNELS = 2;
const int64_t NS_PER_MS = 1000000;
const int64_t NS_PER_S = 1000000000;
// The longest single wait on the device: a stop request or a stall is seen
// within it.
const int WAIT_SLICE_MS = 20;
// How often a paused or lost stream mixes the blocks the clock owes. A
// starting voice wakes it at once; this only keeps voices moving.
const int64_t IDLE_TURN_NS = 10 * NS_PER_MS;
// A stopped device with no voice sounding has nothing to keep in place: the
// pause then waits for a voice to wake it, looking only this often (a
// wake-up that was missed would be made good by then).
const int64_t QUIET_TURN_NS = 1000 * NS_PER_MS;
// How long after a device is opened its underruns say nothing about the
// queue: a sound server switching its cycle to a new client runs it dry a
// few times at first (through PipeWire, up to ten times in the first 600 ms
// while another client kept the graph at a long cycle).
const int64_t SETTLE_NS = 1000 * NS_PER_MS;
// The longest hold-up of the loop that a device pacing nothing is paid back
// for, block after block; a longer one is given up as lost time.
const int64_t CATCH_UP_NS = 250 * NS_PER_MS;
// Silence kept queued beyond the write-ahead while a device that rewinds is
// paused: more than two idle turns, so that a late turn on a busy machine
// does not run it dry, and all of it is taken back for the first sound.
const int64_t SILENCE_AHEAD_NS = 30 * NS_PER_MS;
// How long a sound server may take to start a new stream of ours (link it
// and settle its buffers) before the stream counts as stalled: through
// PipeWire at a long cycle on a busy machine, more than half a second.
const int64_t FIRST_TAKE_NS = 3000 * NS_PER_MS;
// A deep queue runs dry this often within the window when its server takes
// more per cycle than is queued (every cycle, 21 ms at a quantum of 1024); a
// server catching up after a stall on a busy machine ran it dry three times
// within 110 ms, but not five.
const int DEEP_UNDERRUNS_TO_GROW = 5;
const int64_t DEEP_UNDERRUN_WINDOW_NS = 250 * NS_PER_MS;
// A write-ahead from which on a deep queue's periods follow it (see
// lengthenCycle): a server cycle of about 12 ms at 44.1 kHz.
const unsigned long LONG_CYCLE = 512;
// A write-ahead grown by a deep queue is tried at half, in silence, where
// running dry is not heard: after this much silence (the last sound played
// out), and no sooner than so long after it last grew; the wait doubles after
// each try that ran dry, up to the longest. A half that held for the trial's
// length in silence is kept.
const int64_t TRIAL_AFTER_SILENCE_NS = 100 * NS_PER_MS;
const int64_t TRIAL_NS = 500 * NS_PER_MS;
const int64_t FIRST_TRIAL_WAIT_NS = 10 * NS_PER_S;
const int64_t LONGEST_TRIAL_WAIT_NS = 320 * NS_PER_S;

std::string errorText(long error) { return std::strerror(static_cast<int>(-error)); }

}  // namespace

StreamEngine::StreamEngine(StreamSink sink, StreamClock clock, StreamMixer mix, StreamSettings settings)
    : sink(std::move(sink)),
      clock(std::move(clock)),
      mix(std::move(mix)),
      settings(std::move(settings)),
      format_(this->settings.format) {}

int64_t StreamEngine::blockNs() const {
  return static_cast<int64_t>(format_.period) * NS_PER_S / format_.rate;
}

bool StreamEngine::open() {
  lastError_ = sink.open(format_);
  if (lastError_ < 0) return false;
  deviceOpen = true;
  block.assign(format_.period * CHANNELS, 0);
  pauseAfterBlocks = settings.pauseAfterMs > 0 ? settings.pauseAfterMs * NS_PER_MS / blockNs() + 1 : 0;
  playedOut = clock.now();
  settlesAt = playedOut + SETTLE_NS;
  writeAhead_ = format_.period * format_.periods;
  trialWaitNs = FIRST_TRIAL_WAIT_NS;
  deepFill = 0;
  deepStarted = deepTaking = false;
  lastLookAt = lastTakeAt = playedOut;
  mode_ = PLAYING;
  return true;
}

void StreamEngine::run() {
  while (!stopping) step();
  finish();
}

void StreamEngine::finish() {
  if (deviceOpen) {
    sink.drop();
    sink.close();
  }
  deviceOpen = false;
}

void StreamEngine::requestStop() { stopping = true; }

void StreamEngine::mixBlock() { mix(block.data(), format_.period); }

bool StreamEngine::blockIsSilent() const {
  return std::all_of(block.begin(), block.end(), [](int16_t value) { return value == 0; });
}

// Every block that is to be heard goes to the device here, and nowhere else.
void StreamEngine::handToDevice() {
  silentBlocks = blockIsSilent() ? silentBlocks + 1 : 0;
  if (writeBlock() && roomSeen <= static_cast<long>(format_.period)) queueFilled = true;
}

void StreamEngine::step() {
  if (mode_ != PLAYING) {
    idleTurn();
    return;
  }
  if (pauseAfterBlocks && silentBlocks >= pauseAfterBlocks) {
    enterPause();
    return;
  }
  if (format_.deepQueue) {
    stepDeep();
    return;
  }
  if (!waitForRoom(format_.period) || stopping) return;
  // A device that always has room (a file, or a device that is failing)
  // would let the loop race ahead: until the device has once made the loop
  // wait, the loop keeps its own account of when the written sound would
  // have played out, and waits until that account leaves room for a block.
  // From then on the device's own clock sets the pace, so that it and the
  // system clock cannot drift apart.
  if (!devicePaces) {
    const int64_t block = blockNs();
    const int64_t room = playedOut - (static_cast<int64_t>(format_.periods) - 1) * block;
    while (!stopping && clock.now() < room) clock.waitUntil(room);
    // A late wake-up on a busy machine owes the device the blocks it slept
    // through: they follow at once, so that the sound keeps its length (a
    // file records real time). Only a hold-up too long to make good starts
    // the account afresh.
    const int64_t now = clock.now();
    playedOut = now - playedOut > CATCH_UP_NS ? now + block : playedOut + block;
  }
  mixBlock();
  handToDevice();
}

// Waits for room for the given frames, a slice at a time; false when the
// device failed or stalled (it is then lost) or a stop was requested.
bool StreamEngine::waitForRoom(unsigned long frames) {
  int64_t since = clock.now();
  // First only a look, so that a device with room at once is told from one
  // that makes the loop wait by what it says, not by how long it took.
  int timeoutMs = 0;
  while (!stopping) {
    const long room = sink.waitForRoom(timeoutMs);
    // A sound server that takes more per cycle than the queue holds takes
    // all there is, mostly without calling it an underrun: a device that
    // sets the pace and shows its whole queue free has run dry all the same.
    if (devicePaces && queueFilled && room >= static_cast<long>(format_.period * format_.periods)) {
      queueFilled = false;
      if (ranDryTooOften()) return growQueue() && !stopping;
    }
    if (room >= static_cast<long>(frames)) {
      roomSeen = room;
      return true;
    }
    if (room < 0) {
      if (!recoverFrom(room)) return false;
      since = clock.now();
      continue;
    }
    devicePaces = true;
    timeoutMs = WAIT_SLICE_MS;
    if (clock.now() - since >= settings.stallMs * NS_PER_MS) {
      lose("gave no room for " + std::to_string(settings.stallMs) + " ms");
      return false;
    }
  }
  return false;
}

// A deep queue is not waited on (it always has room): the loop looks at how
// much is queued, tops it up to at least the write-ahead a block at a time,
// and sleeps briefly in between, so that a cycle of the server that takes the
// queue down is made good well before the next. (Topping up only to within a
// block of it left PipeWire's cycle of 32 frames short a few times a minute
// when a wake-up came late.)
void StreamEngine::stepDeep() {
  const long fill = lookAtDeepQueue();
  if (fill < 0 || stopping) return;
  tryHalfTheWriteAhead();
  if (static_cast<unsigned long>(fill) < writeAhead_) {
    mixBlock();
    handToDevice();
    return;
  }
  clock.waitUntil(clock.now() + deepSliceNs());
}

// Half the frames a block finds ahead of it: a server's cycle that takes the
// write-ahead down to a block or less is seen in time to fill it up again.
int64_t StreamEngine::deepSliceNs() const {
  const unsigned long ahead = std::max(format_.period, writeAhead_ - format_.period);
  return static_cast<int64_t>(ahead / 2) * NS_PER_S / format_.rate;
}

// How much a deep queue holds now, or -1 when it failed (mended, or the
// device lost). Notes what the device took since the last look: a device
// that, within one short sleep, took about all there was found too little
// and takes more at a time; one that takes nothing for too long has stalled.
long StreamEngine::lookAtDeepQueue() {
  const long fill = sink.queued();
  const int64_t now = clock.now();
  if (fill < 0) {
    if (recoverFrom(fill)) {
      deepFill = 0;
      deepStarted = false;
      lastTakeAt = lastLookAt = now;
    }
    return -1;
  }
  if (fill < deepFill) {
    // PipeWire's plugin, at a cycle longer than the write-ahead, takes most
    // of what is queued and plays silence for the rest without calling it
    // an underrun: a take of most of the write-ahead that leaves less than
    // two blocks is running dry all the same.
    const unsigned long taken = deepFill - fill;
    const bool tookNearlyAll = taken * 4 >= writeAhead_ * 3 && fill < static_cast<long>(2 * format_.period);
    if (deepStarted && tookNearlyAll && now - lastLookAt <= 2 * deepSliceNs() && ranDryTooOften()) {
      // Opened again with longer periods, or lost: looked at afresh.
      if (growWriteAhead(taken) || mode_ == LOST) return -1;
    }
    lastTakeAt = now;
    deepTaking = deepStarted;
  } else if (deepStarted) {
    const int64_t limit = deepTaking ? settings.stallMs * NS_PER_MS : FIRST_TAKE_NS;
    if (now - lastTakeAt >= limit) {
      lose("gave no room for " + std::to_string(limit / NS_PER_MS) + " ms");
      return -1;
    }
  }
  deepFill = fill;
  lastLookAt = now;
  return fill;
}

// A server that stalled on a busy machine and then caught up, cycle after
// cycle, grows the write-ahead as one at a larger quantum does: the two are
// told apart by halving it in silence. Starts, keeps or gives up the trial
// of a half: a trial that held TRIAL_NS is kept (and the next half tried), one
// cut short by a sound goes back to the whole. One that runs dry is ended by
// growWriteAhead.
void StreamEngine::tryHalfTheWriteAhead() {
  const int64_t now = clock.now();
  const bool silent = silentBlocks * blockNs() >= TRIAL_AFTER_SILENCE_NS;
  if (onTrial) {
    if (now - trialFrom < TRIAL_NS && silent) return;
    endTrial();
    if (!silent) return;
  }
  const unsigned long half = writeAhead_ / 2;
  const unsigned long least = std::max({format_.period * format_.periods, format_.cycle, format_.period});
  if (!silent || half < least || now - grewAt < trialWaitNs) return;
  wholeWriteAhead = writeAhead_;
  writeAhead_ = half;
  onTrial = true;
  trialFrom = now;
}

// Ends a trial that did not run dry: the half is kept once it held for the
// trial's length, otherwise (a sound, a pause or a loss came first) the whole
// is back, the half neither shown good nor bad.
void StreamEngine::endTrial() {
  if (!onTrial) return;
  onTrial = false;
  if (clock.now() - trialFrom < TRIAL_NS) {
    writeAhead_ = wholeWriteAhead;
    return;
  }
  trialWaitNs = FIRST_TRIAL_WAIT_NS;
  if (settings.report) {
    settings.report("takes less at a time again: " + std::to_string(writeAhead_) + " frames now kept ahead");
  }
}

// Keeps at least what the device was seen to take at a time and a block
// more, and at least twice as much as before (what a device that took all
// there was takes is not known). True when the device was opened again.
bool StreamEngine::growWriteAhead(unsigned long taken) {
  const unsigned long period = format_.period;
  const unsigned long needed = (taken + 2 * period - 1) / period * period;
  const unsigned long longest = std::min(settings.longestQueue, format_.deepQueue / 2);
  const unsigned long grown = std::min(longest, std::max(2 * writeAhead_, needed));
  grewAt = clock.now();
  if (onTrial) {
    // The half did not hold: back to the whole, which was said already
    // (only growth beyond it is told), and the next try waits twice as long.
    onTrial = false;
    trialWaitNs = std::min(2 * trialWaitNs, LONGEST_TRIAL_WAIT_NS);
    writeAhead_ = wholeWriteAhead;
  }
  if (grown > writeAhead_) {
    writeAhead_ = grown;
    if (settings.report) {
      settings.report("takes more at a time than was queued: " + std::to_string(writeAhead_) +
                      " frames now kept ahead");
    }
  }
  return writeAhead_ >= LONG_CYCLE && lengthenCycle();
}

// A server with a long cycle takes no more in one than it was set up for by
// the device's period (PipeWire's plugin at a quantum of 1024 took some 470
// frames a cycle from 32-frame periods, and played silence for the rest;
// from 1024-frame periods, whole cycles): once the write-ahead is that long,
// the device is opened again with periods of the write-ahead, and a queue
// of as many of them. The block mixed stays as it was.
bool StreamEngine::lengthenCycle() {
  const unsigned long cycle = std::max(format_.cycle, format_.period);
  if (writeAhead_ <= cycle) return false;
  sink.close();
  deviceOpen = false;
  StreamFormat longer = format_;
  longer.cycle = writeAhead_;
  const int opened = sink.open(longer);
  if (opened < 0 || longer.period != format_.period || !longer.deepQueue) {
    if (opened == 0) sink.close();
    lose("could not open it again with longer periods: " + errorText(opened < 0 ? opened : -EINVAL));
    return false;
  }
  deviceOpen = true;
  format_.deepQueue = longer.deepQueue;
  format_.cycle = longer.cycle;
  deepFill = 0;
  deepStarted = deepTaking = false;
  lastLookAt = lastTakeAt = clock.now();
  if (settings.report) {
    settings.report("takes no more at a time than a period: opened again with periods of " +
                    std::to_string(format_.cycle) + " frames");
  }
  return true;
}

bool StreamEngine::writeBlock() {
  const int16_t* data = block.data();
  unsigned long left = format_.period;
  while (left > 0 && !stopping) {
    const long written = sink.write(data, left);
    if (written > 0) {
      data += written * CHANNELS;
      left -= std::min<unsigned long>(left, written);
      noteQueued(written);
    } else if (written == 0 || written == -EAGAIN) {
      if (!waitForRoom(left)) return false;
    } else if (!recoverFrom(written)) {
      return false;
    }
  }
  return left == 0;
}

// An underrun is mended in place; any other failure loses the device.
bool StreamEngine::recoverFrom(long error) {
  if (error == -EAGAIN || error == -EINTR) return true;
  if (error == -EPIPE) {
    ++underruns_;
    queueFilled = false;
    if (ranDryTooOften()) {
      if (!format_.deepQueue) return growQueue();
      growWriteAhead(writeAhead_);
      if (mode_ == LOST) return false;
    }
    const int prepared = sink.prepare();
    if (prepared == 0) return true;
    lose("could not restart after an underrun: " + errorText(prepared));
    return false;
  }
  lose(errorText(error));
  return false;
}

// Notes that the device ran dry, said so or not; true when that happened
// often enough of late that the queue is to grow.
bool StreamEngine::ranDryTooOften() {
  const int64_t now = clock.now();
  if (now < settlesAt) return false;
  recentUnderruns.push_back(now);
  // A deep queue is looked at often enough to see a server that takes more
  // than it holds run it dry on cycle after cycle; a few underruns spread
  // over seconds are a busy machine.
  const int64_t window = format_.deepQueue ? DEEP_UNDERRUN_WINDOW_NS : settings.underrunWindowMs * NS_PER_MS;
  const int toGrow = format_.deepQueue ? DEEP_UNDERRUNS_TO_GROW : settings.underrunsToGrow;
  recentUnderruns.erase(std::remove_if(recentUnderruns.begin(), recentUnderruns.end(),
                                       [&](int64_t at) { return now - at > window; }),
                        recentUnderruns.end());
  const unsigned long longest =
      format_.deepQueue ? std::min(settings.longestQueue, format_.deepQueue / 2) : settings.longestQueue;
  // A deep queue at its longest write-ahead goes on to longer periods.
  if (static_cast<int>(recentUnderruns.size()) < toGrow ||
      (!format_.deepQueue && writeAhead() * 2 > longest)) {
    return false;
  }
  recentUnderruns.clear();
  return true;
}

// Opens the device again with twice the periods; the mixer's block stays.
bool StreamEngine::growQueue() {
  sink.close();
  deviceOpen = false;
  StreamFormat grown = format_;
  grown.periods *= 2;
  const int opened = sink.open(grown);
  if (opened < 0 || grown.period != format_.period) {
    if (opened == 0) sink.close();
    lose("could not open it again with a longer queue: " + errorText(opened < 0 ? opened : -EINVAL));
    return false;
  }
  deviceOpen = true;
  format_.periods = grown.periods;
  devicePaces = false;
  queueFilled = false;
  playedOut = clock.now();
  if (settings.report) {
    settings.report("takes more at a time than the queue held: queue now " + std::to_string(format_.periods) +
                    " x " + std::to_string(format_.period) + " frames");
  }
  return true;
}

bool StreamEngine::keepsRunningInPause() const { return format_.deepQueue && format_.rewinds && rewindWorks; }

void StreamEngine::enterPause() {
  endTrial();
  queueFilled = false;
  mode_ = PAUSED;
  mixedUntil = pausedAt = clock.now();
  pauseRunning = keepsRunningInPause() && settings.keepRunningMs > 0;
  if (pauseRunning) {
    writeSilenceAhead();
    return;
  }
  stopDevice();
}

void StreamEngine::stopDevice() {
  sink.drop();
  pauseRunning = false;
  deepFill = 0;
  deepStarted = false;
}

// Tops the queue of a paused device that rewinds up with silence, far enough
// ahead to last beyond the next idle turn; false when the device was lost.
bool StreamEngine::writeSilenceAhead() {
  long fill = lookAtDeepQueue();
  if (mode_ == LOST) return false;
  if (fill < 0) fill = 0;
  const unsigned long target =
      std::min(format_.deepQueue - format_.period,
               writeAhead_ + static_cast<unsigned long>(SILENCE_AHEAD_NS * format_.rate / NS_PER_S));
  if (silence.empty()) silence.assign(target * CHANNELS, 0);
  while (static_cast<unsigned long>(fill) < target && !stopping) {
    const unsigned long count = std::min<unsigned long>(target - fill, silence.size() / CHANNELS);
    const long written = sink.write(silence.data(), count);
    if (written > 0) {
      fill += written;
      noteQueued(written);
    } else if (written == 0 || written == -EAGAIN) {
      break;
    } else if (!recoverFrom(written)) {
      return false;
    }
  }
  return true;
}

// A deep queue holds what was written on top of what the device had left.
void StreamEngine::noteQueued(long frames) {
  if (!format_.deepQueue) return;
  deepFill += frames;
  if (deepFill >= static_cast<long>(format_.period * format_.periods)) deepStarted = true;
}

// The first sound after a pause in which silence was kept queued: the
// silence is taken back down to what any block finds ahead of it. A device
// that takes nothing back plays the sound after its silence this once, and
// is stopped in later pauses.
void StreamEngine::takeBackSilence() {
  const long fill = lookAtDeepQueue();
  const unsigned long keep = writeAhead_ - format_.period;
  if (fill < 0 || static_cast<unsigned long>(fill) <= keep) return;
  const long back = sink.rewind(fill - keep);
  if (back > 0) {
    deepFill -= std::min(back, deepFill);
  } else {
    rewindWorks = false;
  }
}

// Mixes the blocks the clock owes since the last turn, at least one (so that
// a voice that just woke the loop is mixed at once). With untilSound, stops
// at the first block that holds sound, which is left in the block.
void StreamEngine::mixByClock(bool untilSound) {
  const int64_t now = clock.now();
  // After a quiet turn, a voice that sounds now started since: it is mixed
  // from now on, behind the silence the clock owes.
  if (untilSound && quietTurn) skipSilence(now);
  quietTurn = false;
  do {
    const int64_t blockFrom = mixedUntil;
    mixBlock();
    mixedUntil += blockNs();
    if (untilSound && !blockIsSilent()) {
      // The sound plays from now on: the time since the last block mixed
      // was silence, given to no device.
      if (now > blockFrom && settings.silenceSkipped) {
        settings.silenceSkipped(static_cast<unsigned long>((now - blockFrom) * format_.rate / NS_PER_S));
      }
      return;
    }
  } while (mixedUntil <= now);
}

bool StreamEngine::voicesSound() const { return !settings.voicesSound || settings.voicesSound(); }

// With no voice sounding, what the clock owes is silence whatever is mixed:
// it is passed over up to now, and told as silence to a recording, so that
// a voice that starts now is recorded behind it in one piece.
void StreamEngine::skipSilence(int64_t now) {
  const int64_t frames = now > mixedUntil ? (now - mixedUntil) * format_.rate / NS_PER_S : 0;
  if (frames == 0) return;
  mixedUntil += frames * NS_PER_S / format_.rate;
  if (settings.silenceSkipped) settings.silenceSkipped(static_cast<unsigned long>(frames));
}

// One turn while paused or lost. A lost device cannot take the sound: it is
// mixed all the same, so that voices keep their place, and not heard.
void StreamEngine::idleTurn() {
  if (mode_ == LOST && clock.now() >= nextReopen) {
    tryReopen();
    if (mode_ != LOST) return;
  }
  mixByClock(mode_ == PAUSED);
  if (mode_ == PAUSED && !blockIsSilent()) {
    resumeFrom(PAUSED);
    return;
  }
  if (mode_ == PAUSED && pauseRunning) {
    if (clock.now() - pausedAt >= settings.keepRunningMs * NS_PER_MS || !keepsRunningInPause()) {
      stopDevice();
    } else if (!writeSilenceAhead()) {
      return;
    }
  }
  quietTurn = mode_ == PAUSED && !pauseRunning && !voicesSound();
  int64_t deadline = clock.now() + (quietTurn ? QUIET_TURN_NS : IDLE_TURN_NS);
  if (mode_ == LOST) deadline = std::min(deadline, nextReopen);
  if (!stopping) clock.waitUntil(deadline);
}

void StreamEngine::resumeFrom(Mode was) {
  mode_ = PLAYING;
  queueFilled = false;
  silentBlocks = 0;
  playedOut = clock.now();
  if (was == PAUSED && pauseRunning) {
    pauseRunning = false;
    takeBackSilence();
    if (mode_ == PLAYING) handToDevice();
    return;
  }
  lastTakeAt = lastLookAt = playedOut;
  if (was == PAUSED) {
    const int prepared = sink.prepare();
    if (prepared < 0) {
      lose(errorText(prepared));
      return;
    }
    handToDevice();
  }
}

void StreamEngine::lose(const std::string& why) {
  endTrial();
  if (deviceOpen) sink.close();
  deviceOpen = false;
  ++losses_;
  if (settings.report) settings.report("lost (" + why + "); trying to reopen it");
  mode_ = LOST;
  mixedUntil = clock.now();
  reopenWaitMs = settings.reopenFirstMs;
  nextReopen = mixedUntil + reopenWaitMs * NS_PER_MS;
}

void StreamEngine::tryReopen() {
  StreamFormat again = format_;
  const int opened = sink.open(again);
  if (opened == 0 && again.period == format_.period) {
    deviceOpen = true;
    format_.periods = again.periods;
    format_.deepQueue = again.deepQueue;
    format_.rewinds = again.rewinds;
    deepFill = 0;
    deepStarted = deepTaking = false;
    lastLookAt = lastTakeAt = clock.now();
    ++reopens_;
    settlesAt = clock.now() + SETTLE_NS;
    if (settings.report) settings.report("back");
    devicePaces = false;
    resumeFrom(LOST);
    return;
  }
  // A device that came back with another block size than the mixer's cannot
  // be fed: it is closed again and retried like one that is still away.
  if (opened == 0) sink.close();
  reopenWaitMs = std::min(reopenWaitMs * 2, settings.reopenLongestMs);
  nextReopen = clock.now() + reopenWaitMs * NS_PER_MS;
}
