// The JACK driver's MIDI input connected against a real jackd
// (jackMidiRig.h): by default to every physical MIDI output, those there at
// start and those that appear later, and to nothing else; with [midi]
// connect, to the ports it names alone. The dummy backend has no MIDI
// ports: a client of the test's own registers physical ones, as a MIDI
// bridge does for the devices it serves.

#include <ostream>
#include <string>
#include <vector>

#include "jackMidiRig.h"

namespace {

const unsigned long PHYSICAL = JackPortIsPhysical | JackPortIsTerminal;

// An output port of the client "pads".
struct PadPort {
  const char* name;
  const char* type;
  unsigned long flags;
};

// Ports of every kind that matters: a physical MIDI output, a MIDI output
// of a program, a physical audio output (which JACK itself will not
// connect to a MIDI input, whatever the driver asks).
const std::vector<PadPort> PORTS_AT_START = {
    {"physical", JACK_DEFAULT_MIDI_TYPE, PHYSICAL},
    {"plain", JACK_DEFAULT_MIDI_TYPE, 0},
    {"physical_audio", JACK_DEFAULT_AUDIO_TYPE, PHYSICAL},
};

struct ConnectCase {
  const char* what;
  const char* midiLines;
  // Registered once the driver runs, in this order: the port to be
  // connected last, so that once it is, the driver has seen them all. None
  // where none is to be connected: the ports there at start are connected
  // before the driver's install returns.
  std::vector<PadPort> portsLater;
  std::vector<std::string> connected;  // in order
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.what; }

class JackMidiConnectTest : public JackMidiRigTest, public ::testing::WithParamInterface<ConnectCase> {
 protected:
  void TearDown() override {
    if (pads) jack_client_close(pads);
    JackMidiRigTest::TearDown();
  }

  void openPads() {
    jack_status_t status;
    pads = jack_client_open("pads", static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    ASSERT_NE(pads, nullptr);
    // Active, with a cycle of its own, as a bridge that writes its
    // devices' MIDI is: JACK connects no port of a client that is not
    // active, and one without a cycle can hold back the server's switch to
    // its new connections.
    jack_set_process_callback(pads, [](jack_nframes_t, void*) { return 0; }, nullptr);
    ASSERT_EQ(jack_activate(pads), 0);
  }

  void registerPorts(const std::vector<PadPort>& ports) {
    for (const PadPort& port : ports)
      ASSERT_NE(jack_port_register(pads, port.name, port.type, JackPortIsOutput | port.flags, 0), nullptr)
          << port.name;
  }

  jack_client_t* pads = nullptr;
};

TEST_P(JackMidiConnectTest, TheInputIsConnectedToItsPortsAlone) {
  const ConnectCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startRig());
  ASSERT_NO_FATAL_FAILURE(openPads());
  ASSERT_NO_FATAL_FAILURE(registerPorts(PORTS_AT_START));
  ASSERT_NO_FATAL_FAILURE(installDriver(c.midiLines));
  ASSERT_NO_FATAL_FAILURE(registerPorts(c.portsLater));
  std::vector<std::string> connected;
  eventually(milliseconds(3000), [&] {
    connected = connectionsOf(rig.sender, "batterlark:midi_in");
    return connected == c.connected;
  });
  EXPECT_EQ(connected, c.connected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JackMidiConnectTest,
    ::testing::Values(
        ConnectCase{"ByDefaultEveryPhysicalMidiOutput",
                    "",
                    {{"later", JACK_DEFAULT_MIDI_TYPE, 0}, {"later_physical", JACK_DEFAULT_MIDI_TYPE, PHYSICAL}},
                    {"pads:later_physical", "pads:physical"}},
        ConnectCase{"TheNamedPortsWhetherThereAtStartOrLater",
                    "connect = pads:plain, pads:later\n",
                    {{"later_physical", JACK_DEFAULT_MIDI_TYPE, PHYSICAL}, {"later", JACK_DEFAULT_MIDI_TYPE, 0}},
                    {"pads:later", "pads:plain"}},
        ConnectCase{"NoneWhenTheListIsEmpty",
                    "connect =\n",
                    {},
                    {}}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.what); });

class JackMidiDeviceTest : public JackMidiRigTest, public ::testing::WithParamInterface<bool> {};

// A note from a device reaches the kit through the default connection,
// whether the device's port was there when the driver started or appeared
// later.
TEST_P(JackMidiDeviceTest, ANoteThroughAPhysicalPortPlays) {
  const bool later = GetParam();
  ASSERT_NO_FATAL_FAILURE(startRig(PHYSICAL, later));
  ASSERT_NO_FATAL_FAILURE(installDriver(""));
  if (later) {
    ASSERT_TRUE(rig.addMidiOut(PHYSICAL));
  }
  ASSERT_TRUE(eventually(milliseconds(3000), [&] {
    return jack_port_connected_to(rig.midiOut, "batterlark:midi_in");
  })) << "the physical port was not connected";
  int64_t sent = -1, onset = -1;
  sendAndHear(10, 0, sent, onset);
}

INSTANTIATE_TEST_SUITE_P(Ports, JackMidiDeviceTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AppearingLater" : "ThereAtStart");
                         });

}  // namespace
