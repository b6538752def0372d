#ifndef BATTERLARK_SOUND_MAINLOOPPRIORITY_H
#define BATTERLARK_SOUND_MAINLOOPPRIORITY_H

// Asks real-time scheduling for the calling thread (the program's main
// loop, which plays the keys and the auto-play beats) below the priority of
// the thread that mixes under the installed driver, so that both are served
// on time on a busy machine. Processes it starts (the library's message
// boxes) run at plain priority. Where it is refused, the thread stays as it
// was. Call it once the sound is installed.
void raiseMainLoopPriority();

#endif
