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
const int64_t IDLE_STEP_NS = 10 * NS_PER_MS;
// A stopped device with no voice sounding has nothing to keep in place: the
// pause then waits for a voice to wake it, looking only this often (a
// wake-up that was missed would be made good by then).
const int64_t QUIET_STEP_NS = 1000 * NS_PER_MS;
// The longest hold-up of the loop that a device pacing nothing is paid back
// for, block after block; a longer one is given up as lost time.
const int64_t CATCH_UP_NS = 250 * NS_PER_MS;

std::string errorText(long error) { return std::strerror(static_cast<int>(-error)); }

std::string queueText(const StreamFormat& format) {
  return std::to_string(format.periods) + " x " + std::to_string(format.period) + " frames";
}

}  // namespace

StreamEngine::StreamEngine(StreamSink sink, StreamClock clock, StreamMixer mix, StreamSettings settings)
    : sink(std::move(sink)),
      clock(std::move(clock)),
      mix(std::move(mix)),
      settings(std::move(settings)),
      format_(this->settings.format),
      sizing(this->settings.queue, 0) {}

int64_t StreamEngine::blockNs() const {
  return static_cast<int64_t>(format_.period) * NS_PER_S / format_.rate;
}

StreamEngine::Mode StreamEngine::mode() const {
  switch (state) {
    case State::PAUSED:
    case State::PAUSED_QUIET:
      return PAUSED;
    case State::LOST:
      return LOST;
    default:
      return PLAYING;
  }
}

bool StreamEngine::playing() const { return state == State::PLAYING_BY_CLOCK || state == State::PLAYING_BY_DEVICE; }

bool StreamEngine::open() {
  lastError_ = sink.open(format_);
  if (lastError_ < 0) return false;
  block.assign(format_.period * CHANNELS, 0);
  pauseAfterBlocks = settings.pauseAfterMs > 0 ? settings.pauseAfterMs * NS_PER_MS / blockNs() + 1 : 0;
  playedOut = clock.now();
  // The queue first granted is the shortest it comes back down to.
  sizing = QueueSizing(settings.queue, targetFill());
  sizing.opened(playedOut);
  state = State::PLAYING_BY_CLOCK;
  return true;
}

void StreamEngine::run() {
  while (!stopping) step();
  finish();
}

void StreamEngine::finish() {
  if (state != State::CLOSED && state != State::LOST) {
    sink.drop();
    sink.close();
  }
  state = State::CLOSED;
}

void StreamEngine::requestStop() { stopping = true; }

void StreamEngine::mixBlock() { mix(block.data(), format_.period); }

bool StreamEngine::blockIsSilent() const {
  return std::all_of(block.begin(), block.end(), [](int16_t value) { return value == 0; });
}

// Every block that is to be heard goes to the device here, and nowhere else.
void StreamEngine::handToDevice() {
  const bool silent = blockIsSilent();
  silentBlocks = silent ? silentBlocks + 1 : 0;
  if (!silent) sizing.trialCutShort();
  if (writeBlock() && roomSeen <= static_cast<long>(format_.period)) queueFilled = true;
  if (silent && playing()) sizeQueueInSilence();
}

// In silence a longer queue than the first is tried at half, where running
// dry is not heard (QueuePolicy). The silence counts from when the last
// sound has played out of the queue, which opening the device again drops.
void StreamEngine::sizeQueueInSilence() {
  const int64_t now = clock.now();
  const int64_t queueNs = static_cast<int64_t>(targetFill()) * NS_PER_S / format_.rate;
  switch (sizing.silence(now, silentBlocks * blockNs() - queueNs, targetFill())) {
    case QueueSizing::TRY_HALF:
      reopenWithPeriods(format_.periods / 2, nullptr);
      break;
    case QueueSizing::HALF_KEPT:
      if (settings.report) settings.report("held a shorter queue in silence: queue now " + queueText(format_));
      break;
    default:
      break;
  }
}

void StreamEngine::step() {
  if (!playing()) {
    idleStep();
    return;
  }
  if (pauseAfterBlocks && silentBlocks >= pauseAfterBlocks) {
    enterPause();
    return;
  }
  if (!waitForRoom(format_.period) || stopping || !playing()) return;
  if (state == State::PLAYING_BY_CLOCK) paceByClock();
  mixBlock();
  handToDevice();
}

// A device that always has room (a file, or a device that is failing) would
// let the loop race ahead: until the device has once made the loop wait, the
// loop keeps its own account of when the written sound would have played
// out, and waits until that account leaves room for a block. From then on
// the device's own clock sets the pace, so that it and the system clock
// cannot drift apart.
void StreamEngine::paceByClock() {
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

// Waits for room for the given frames, a slice at a time; false when the
// device failed or stalled (it is then lost) or a stop was requested.
bool StreamEngine::waitForRoom(unsigned long frames) {
  int64_t since = clock.now();
  // First only a look, so that a device with room at once is told apart from one
  // that makes the loop wait by what it reports, not by how long it took.
  int timeoutMs = 0;
  while (!stopping && playing()) {
    const long room = sink.waitForRoom(timeoutMs);
    // A sound server that wants more per cycle than the queue holds consumes
    // all there is, mostly without reporting an underrun: a device that sets
    // the pace and shows its whole queue free has run dry all the same.
    if (state == State::PLAYING_BY_DEVICE && queueFilled && room >= static_cast<long>(targetFill())) {
      queueFilled = false;
      if (ranDry() == DEVICE_LOST) return false;
      continue;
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
    state = State::PLAYING_BY_DEVICE;
    timeoutMs = WAIT_SLICE_MS;
    if (clock.now() - since >= settings.stallMs * NS_PER_MS) {
      lose("gave no room for " + std::to_string(settings.stallMs) + " ms");
      return false;
    }
  }
  return false;
}

bool StreamEngine::writeBlock() {
  const int16_t* data = block.data();
  unsigned long left = format_.period;
  while (left > 0 && !stopping && playing()) {
    const long written = sink.write(data, left);
    if (written > 0) {
      data += written * CHANNELS;
      left -= std::min<unsigned long>(left, written);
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
    const DryOutcome outcome = ranDry();
    if (outcome != QUEUE_KEPT) return outcome == DEVICE_REOPENED;
    const int prepared = sink.prepare();
    if (prepared == 0) return true;
    lose("could not restart after an underrun: " + errorText(prepared));
    return false;
  }
  lose(errorText(error));
  return false;
}

// The device ran dry, reported or not: the queue grows, or goes back from a
// half on trial, as the policy says.
StreamEngine::DryOutcome StreamEngine::ranDry() {
  const char* reported = nullptr;
  switch (sizing.ranDry(clock.now(), targetFill())) {
    case QueueSizing::GROW:
      reported = "ran dry too often: queue now ";
      break;
    case QueueSizing::BACK_TO_WHOLE:
      break;
    default:
      return QUEUE_KEPT;
  }
  return reopenWithPeriods(format_.periods * 2, reported) ? DEVICE_REOPENED : DEVICE_LOST;
}

// Opens the device again with another number of periods; the mixer's block
// stays. The new stream settles afresh: its start-up underruns do not count
// towards the next growth. A change worth the user's notice is reported,
// the new queue after the words given. False when the device was lost.
bool StreamEngine::reopenWithPeriods(unsigned periods, const char* reported) {
  sink.close();
  StreamFormat changed = format_;
  changed.periods = periods;
  const int opened = sink.open(changed);
  if (opened < 0 || changed.period != format_.period) {
    if (opened == 0) sink.close();
    state = State::CLOSED;
    lose("could not open it again with another queue: " + errorText(opened < 0 ? opened : -EINVAL));
    return false;
  }
  format_.periods = changed.periods;
  state = State::PLAYING_BY_CLOCK;
  queueFilled = false;
  playedOut = clock.now();
  sizing.opened(playedOut);
  if (reported && settings.report) settings.report(reported + queueText(format_));
  return true;
}

void StreamEngine::enterPause() {
  sizing.trialCutShort();
  queueFilled = false;
  state = State::PAUSED;
  mixedUntil = clock.now();
  sink.drop();
}

// Mixes the blocks the clock owes since the last iteration, at least one (so
// that a voice that just woke the loop is mixed at once). With untilSound,
// stops at the first block that holds sound, which is left in the block.
void StreamEngine::mixByClock(bool untilSound) {
  const int64_t now = clock.now();
  // After a quiet iteration, a voice that sounds now started since: it is
  // mixed from now on, behind the silence the clock owes.
  if (state == State::PAUSED_QUIET) {
    skipSilence(now);
    state = State::PAUSED;
  }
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
// it is passed over up to now, and reported as silence to a recording, so
// that a voice that starts now is recorded behind it in one piece.
void StreamEngine::skipSilence(int64_t now) {
  const int64_t frames = now > mixedUntil ? (now - mixedUntil) * format_.rate / NS_PER_S : 0;
  if (frames == 0) return;
  mixedUntil += frames * NS_PER_S / format_.rate;
  if (settings.silenceSkipped) settings.silenceSkipped(static_cast<unsigned long>(frames));
}

// One iteration while paused or lost. A lost device cannot play the sound:
// it is mixed all the same, so that voices keep their place, and not heard.
void StreamEngine::idleStep() {
  if (state == State::CLOSED) return;
  if (state == State::LOST && clock.now() >= nextReopen) {
    tryReopen();
    if (state != State::LOST) return;
  }
  const bool paused = state != State::LOST;
  mixByClock(paused);
  if (paused && !blockIsSilent()) {
    resume();
    return;
  }
  if (paused && !voicesSound()) state = State::PAUSED_QUIET;
  int64_t deadline = clock.now() + (state == State::PAUSED_QUIET ? QUIET_STEP_NS : IDLE_STEP_NS);
  if (state == State::LOST) deadline = std::min(deadline, nextReopen);
  if (!stopping) clock.waitUntil(deadline);
}

// The first sound after a pause: the device starts again from empty.
void StreamEngine::resume() {
  state = State::PLAYING_BY_CLOCK;
  queueFilled = false;
  silentBlocks = 0;
  playedOut = clock.now();
  const int prepared = sink.prepare();
  if (prepared < 0) {
    lose(errorText(prepared));
    return;
  }
  handToDevice();
}

void StreamEngine::lose(const std::string& why) {
  sizing.trialCutShort();
  if (state != State::CLOSED && state != State::LOST) sink.close();
  state = State::LOST;
  ++losses_;
  if (settings.report) settings.report("lost (" + why + "); trying to reopen it");
  mixedUntil = clock.now();
  reopenWaitMs = settings.reopenFirstMs;
  nextReopen = mixedUntil + reopenWaitMs * NS_PER_MS;
}

void StreamEngine::tryReopen() {
  StreamFormat again = format_;
  const int opened = sink.open(again);
  if (opened == 0 && again.period == format_.period) {
    format_.periods = again.periods;
    ++reopens_;
    if (settings.report) settings.report("back");
    state = State::PLAYING_BY_CLOCK;
    queueFilled = false;
    silentBlocks = 0;
    playedOut = clock.now();
    sizing.opened(playedOut);
    return;
  }
  // A device that came back with another block size than the mixer's cannot
  // be fed: it is closed again and retried like one that is still away.
  if (opened == 0) sink.close();
  reopenWaitMs = std::min(reopenWaitMs * 2, settings.reopenLongestMs);
  nextReopen = clock.now() + reopenWaitMs * NS_PER_MS;
}
