// The JACK driver when it loses its server or its client: the server gone
// and back, a client ejected by a server that lives on, a server back at
// another rate. The environment that starts the library is jackDriver_test's.

#include <allegro.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "jackDriver.h"
#include "jackTestRig.h"

namespace {

// A suite of its own: the rig's fixture is a class of each file that uses it.
class JackReconnectTest : public JackDriverTest {};

// The server stops while a sample plays, in both ways a server can go: the
// program goes on answering, its voices end on time, it ends at once when
// asked; and when a server answers again, the sound comes back.
TEST_F(JackReconnectTest, ServerGoesAwayAndComesBack) {
  const int signals[] = {SIGTERM, SIGKILL};
  for (int signal : signals) {
    SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
    ASSERT_NO_FATAL_FAILURE(installJack());
    int voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    recorder.close();
    server.stop(signal);

    // Still answering: a sample started now plays out on the system clock.
    voice = play_sample(sample, 255, 0, 1000, FALSE);
    ASSERT_GE(voice, 0);
    const auto started = Clock::now();
    ASSERT_TRUE(eventually(milliseconds(2000), [&] { return voice_get_position(voice) < 0; }))
        << "a voice never ended with the server gone";
    EXPECT_GT(Clock::now() - started, milliseconds(SAMPLE_FRAMES * 1000 / RATE / 2));
    EXPECT_EQ(jackDriverReconnects(), 0);

    server.start(PERIOD);
    ASSERT_TRUE(recorder.open());
    ASSERT_TRUE(eventually(milliseconds(3000), [] { return jackDriverReconnects() == 1; }))
        << "the driver did not come back within 3 s of the server";
    // The two ports are connected one after the other: a take started
    // between the two would miss the start of one channel.
    ASSERT_TRUE(eventually(milliseconds(2000), [&] {
      return connectionsOf(recorder.client(), "batterlark:out_left") ==
                 std::vector<std::string>{"rec:in_left"} &&
             connectionsOf(recorder.client(), "batterlark:out_right") ==
                 std::vector<std::string>{"rec:in_right"};
    }));
    expectPlayedWhole(200, 50);

    // Gone for good: the program ends promptly.
    recorder.close();
    server.stop(signal);
    std::this_thread::sleep_for(milliseconds(300));
    const auto before = Clock::now();
    remove_sound();
    EXPECT_LT(Clock::now() - before, milliseconds(1000));
    server.start(PERIOD);
    ASSERT_TRUE(recorder.open());
  }
}

// A server that lives on but ejects the client (JACK's zombie) gets it
// back under the same name, with its links, one made by hand among them.
TEST_F(JackReconnectTest, AnEjectedClientComesBackWithItsName) {
  ASSERT_NO_FATAL_FAILURE(installJack());
  ASSERT_TRUE(eventually(milliseconds(2000), [&] {
    return connectionsOf(recorder.client(), "batterlark:out_left") == std::vector<std::string>{"rec:in_left"};
  }));
  ASSERT_EQ(jack_connect(recorder.client(), "batterlark:out_left", "system:playback_1"), 0);
  const std::vector<std::string> left = {"rec:in_left", "system:playback_1"};
  const std::vector<std::string> right = {"rec:in_right"};

  reportJackEjection();
  ASSERT_TRUE(eventually(milliseconds(3000), [] { return jackDriverReconnects() == 1; }))
      << "the driver did not come back within 3 s";
  EXPECT_TRUE(eventually(milliseconds(2000), [&] {
    return connectionsOf(recorder.client(), "batterlark:out_left") == left &&
           connectionsOf(recorder.client(), "batterlark:out_right") == right;
  }));
  EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_left"), left);
  EXPECT_EQ(connectionsOf(recorder.client(), "batterlark:out_right"), right);
  EXPECT_EQ(jack_port_by_name(recorder.client(), "batterlark-01:out_left"), nullptr)
      << "the client came back under another name";
  expectPlayedWhole(255, 128);
}

// A server that comes back at another rate would play every sound at the
// wrong pitch: the driver stays silent rather than play it.
TEST_F(JackReconnectTest, ServerBackAtAnotherRateIsNotPlayed) {
  ASSERT_NO_FATAL_FAILURE(installJack());
  recorder.close();
  server.stop(SIGTERM);
  server.start(PERIOD, 48000);
  ASSERT_TRUE(recorder.open());
  const int refused = jackDriverServersRefused();
  EXPECT_TRUE(eventually(milliseconds(3000), [&] { return jackDriverServersRefused() > refused; }))
      << "the driver never looked at the server";
  EXPECT_EQ(jackDriverReconnects(), 0);
  EXPECT_EQ(jack_port_by_name(recorder.client(), "batterlark:out_left"), nullptr);

  recorder.close();
  server.stop(SIGTERM);
  server.start(PERIOD);
  ASSERT_TRUE(recorder.open());
  EXPECT_TRUE(eventually(milliseconds(3000), [] { return jackDriverReconnects() == 1; }));
}

}  // namespace
