#ifndef BATTERLARK_SOUND_JACKDRIVER_H
#define BATTERLARK_SOUND_JACKDRIVER_H

#include <allegro.h>

#include "realtime.h"

// A digital sound driver for the library that plays as a JACK client: the
// library's software mixer runs in the server's process callback and writes
// straight into the client's two output ports, so that a started sample is
// heard one server period later. The JACK library is opened at run time:
// where it is missing, or no server answers, detection fails and the next
// driver is tried. A server is never started by the driver.
//
// Its ID is its own ("JSTR"): the library's own JACK driver keeps "JACK".
//
// The client is named "batterlark", with the ports out_left and out_right.
// Settings, in the [sound] section of the library's settings file:
//   jack_connect   the ports to connect to, separated by commas: the first
//                  takes out_left, the second out_right, further ones take
//                  the two in turn; a single port takes both. Absent: the
//                  first two physical playback ports; present but empty:
//                  none, for those who route by hand
//   jack_library   the file name the JACK library is opened by; default
//                  libjack.so.0
// The rate and period are the server's. A start given a due time (see
// setNextStartDue) is held back and made with the block that holds it.
// When the server goes away, the driver goes on mixing in silence on the
// system clock, so that voices end on time, and connects again, with
// back-off, once a server answers at the same rate. A server that lives on but ejects the client (a zombie,
// in JACK's words) gets it back under the same name, with the links its ports had, those made by hand among
// them.
const int DIGI_JACK_STREAM = AL_ID('J', 'S', 'T', 'R');

// The mixer's block, whatever the server's period: a start held back for
// its moment goes into the mix at a block's first frame, so it sounds
// within half a block (0.18 ms at 44.1 kHz) of its time. A multiple of 16,
// the step of the mixer's volume ramps, which a shorter block would speed up.
const int JACK_BLOCK_FRAMES = 16;

// Puts the driver at the head of the library's list of digital drivers, so
// that install_sound(DIGI_AUTODETECT, ...) tries it first. Call it after
// allegro_init and before install_sound, after any other driver that is to
// come second. A second call adds nothing, and without a Unix system driver
// the call does nothing.
void registerJackDriver();

// Xruns the server reported since the driver was last installed.
int jackDriverXruns();

// The real-time priority of the thread the server runs the driver's mixing
// on, or 0 when it runs at plain priority or the driver is not installed.
// Read when the driver is installed.
int jackDriverThreadPriority();

// How the client's process thread came to be scheduled: by libjack at the
// server's real-time priority, by RealtimeKit where the user may not set
// it, or at plain priority (also where the server itself is not real-time).
SchedulingMode jackProcessThreadScheduling();

// Times the driver connected to a server again after losing it, since it
// was last installed.
int jackDriverReconnects();

// Servers the driver found at another rate than its own and left alone,
// since the process started.
int jackDriverServersRefused();

// Acts on the server's word that it ejected the client (JackClientZombie),
// as the server's own thread gives it: for the tests, since JACK 2 keeps a
// client that misses its cycles rather than eject it.
void reportJackEjection();

#endif
