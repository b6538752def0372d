#ifndef BATTERLARK_SOUND_MIXERLOCK_H
#define BATTERLARK_SOUND_MIXERLOCK_H

// The lock that keeps the library's voices to one thread at a time.
//
// The library's software mixer keeps each voice in two plain arrays, its
// _phys_voice (volume, pan, ramps, play mode) and mixer.c's own mixer_voice
// (playing, position, sample data). Its voice functions (_mixer_init_voice,
// _mixer_start_voice, _mixer_stop_voice, _mixer_ramp_volume and the rest)
// write them without a lock, and so do the calls above them (play_sample,
// allocate_voice, voice_ramp_volume, deallocate_voice, which also read every
// voice to pick one), while _mix_some_samples reads and writes the same
// fields on the mixing thread. mixer.c's own mutex is no help: it is static
// to that file, and besides _mix_some_samples only _mixer_release_voice takes
// it. Unguarded, that is a data race by the language's rules, and on a
// weakly ordered processor a voice can be mixed with half its fields set.
//
// So every voice operation holds this lock: Sound's play, fade, stop and
// destroy, the steal before a hit, a take's look at a voice's position on
// the main thread, and on the mixing thread of every one of our drivers the
// starts held for their block together with the mix of it (mixAndTap takes
// it; the JACK and PipeWire drivers hold it across their start table and
// mixAndTap, so that a start taken back on the main thread never races the
// mixing thread making it).
//
// A lock rather than a queue of voice commands drained by the mixing thread:
// the library's calls give their result at once (play_sample gives the voice
// it chose, which the choke table and the takes keep; deallocate_voice frees
// the voice for the next play in the same pass) and pick voices by reading
// the mixer's state, so they could not simply be deferred to the next block;
// and a queue would move every start to the next block, which on a server
// with long periods is a period later. What the main thread does under the
// lock is short (one play_sample, at most one steal; no allocation, no
// system call), and the mutex inherits priority, so that a mixing thread at
// real-time priority waiting for it lifts the main thread until it lets go
// rather than waiting behind whatever else runs.
//
// The lock is recursive: Sound::playAt holds it around Sound::play, and the
// server drivers hold it around mixAndTap. The library's own drivers, and
// the voices its MIDI player starts from its timer, do not take it.
class MixerLock {
 public:
  MixerLock();
  ~MixerLock();
  MixerLock(const MixerLock&) = delete;
  MixerLock& operator=(const MixerLock&) = delete;
};

#endif
