#ifndef BATTERLARK_KEYBOARD_INPUTPUMP_H
#define BATTERLARK_KEYBOARD_INPUTPUMP_H

// Has the library take in the X input that is waiting now, so that its key
// array is current at this moment rather than at its next background tick
// (every 10 ms). A program calls it at the start of each pass of its loop,
// before it reads the keys. Under any system driver other than X11 it does
// nothing: there the library's own handlers keep the array current.
void handlePendingInput();

// Asks the X server to send nothing for a held key's repeats but further
// presses, instead of a release and a press per repeat: the library now and
// then takes such a release for a real one, and a held key would then be
// reported as pressed again. Call it once the window is open. Under any
// system driver other than X11 it does nothing.
void keepHeldKeysHeld();

#endif
