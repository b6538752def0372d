// The loop's wait while the loop takes the X input itself: it ends when a
// key arrives or a descriptor it is given turns readable, sleeps to its
// deadline otherwise, and never twice in a row ends early on input left
// untaken. Run under withXvfb.sh: the library needs an X display.

// GoogleTest comes before Xlib, whose macros (None, Bool) would break it.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "inputPump.h"
#include "programWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <allegro.h>
#include <xalleg.h>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class InputPumpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(allegro_init(), 0) << "allegro_init failed (no X display?): " << allegro_error;
    ASSERT_EQ(install_keyboard(), 0);
    ASSERT_TRUE(openWindow("input test"));
    keepHeldKeysHeld();
    skipIdleRoundTrips();
    ASSERT_EQ(install_int_ex(timerCounterUpdater, SECS_TO_TIMER(1)), 0);
  }

  void SetUp() override {
    tester = XOpenDisplay(nullptr);
    ASSERT_NE(tester, nullptr);
    // The keys go to the program's window.
    XSetInputFocus(tester, _xwin.window, RevertToPointerRoot, CurrentTime);
    XSync(tester, False);
    holdBackgroundThread();
    settle();
  }

  void TearDown() override {
    releaseBackgroundThread();
    if (tester) XCloseDisplay(tester);
  }

  // Takes whatever the window was sent before the case began (its mapping,
  // its focus), until a whole 50 ms bring nothing more.
  static void settle() {
    for (int i = 0; i < 20; ++i) {
      handlePendingInput();
      const auto started = Clock::now();
      rest(50);
      if (Clock::now() - started >= milliseconds(50)) return;
    }
  }

  // Presses A after `after`, from another client, as a user would while the
  // loop sleeps.
  std::thread pressAAfter(milliseconds after) {
    return std::thread([this, after] {
      std::this_thread::sleep_for(after);
      sendA(True);
    });
  }

  void sendA(Bool down) {
    XTestFakeKeyEvent(tester, XKeysymToKeycode(tester, XK_a), down, CurrentTime);
    XFlush(tester);
  }

  // Lets A go and takes everything the window was sent.
  void releaseA() {
    sendA(False);
    rest(50);
    handlePendingInput();
  }

  static milliseconds timedWait(unsigned int ms, const int* descriptors = nullptr, int count = 0) {
    const auto started = Clock::now();
    waitForInput(monotonicNowNs() + static_cast<int64_t>(ms) * 1000000, descriptors, count);
    return std::chrono::duration_cast<milliseconds>(Clock::now() - started);
  }

  Display* tester = nullptr;
};

TEST_F(InputPumpTest, AWaitEndsWhenAKeyArrives) {
  std::thread tap = pressAAfter(milliseconds(50));
  const milliseconds slept = timedWait(2000);
  tap.join();
  EXPECT_LT(slept, milliseconds(1000)) << "the key waited for the end of the sleep";
  EXPECT_GE(slept, milliseconds(40)) << "the sleep ended before the key came";
  // And the key is there for the pass that follows.
  handlePendingInput();
  EXPECT_TRUE(key[KEY_A]) << "the library did not take the key";
  releaseA();
}

TEST_F(InputPumpTest, AWaitWithoutInputSleepsToItsDeadline) {
  // Something else of X's own now and then reaches the window; a sleep that
  // ends at once every time would fail all three.
  milliseconds longest(0);
  for (int attempt = 0; attempt < 3 && longest < milliseconds(100); ++attempt) {
    handlePendingInput();
    longest = std::max(longest, timedWait(100));
  }
  EXPECT_GE(longest, milliseconds(100));
}

TEST_F(InputPumpTest, AWaitEndsWhenADescriptorTurnsReadable) {
  const int woken = eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(woken, 0);
  std::thread waker([woken] {
    std::this_thread::sleep_for(milliseconds(50));
    const uint64_t one = 1;
    EXPECT_EQ(write(woken, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  const milliseconds slept = timedWait(2000, &woken, 1);
  waker.join();
  close(woken);
  EXPECT_LT(slept, milliseconds(1000)) << "the descriptor did not end the wait";
  EXPECT_GE(slept, milliseconds(40)) << "the wait ended before the descriptor was written";
}

// Input the loop does not take keeps the connection readable: the wait after
// one that it ended sleeps whole, so the loop cannot spin.
TEST_F(InputPumpTest, InputLeftUntakenEndsNoTwoWaitsInARow) {
  std::thread tap = pressAAfter(milliseconds(20));
  const milliseconds first = timedWait(2000);
  tap.join();
  ASSERT_LT(first, milliseconds(1000));
  EXPECT_GE(timedWait(100), milliseconds(100)) << "a second wait ended early on input already there";
  EXPECT_LT(timedWait(2000), milliseconds(1000)) << "input still waiting did not end the next wait";
  releaseA();
}

// Around a message box the background thread takes the input again, and
// tells the loop nothing: the loop looks at the keys again after a
// millisecond, as it always did.
TEST_F(InputPumpTest, AWaitEndsSoonOnceTheThreadRunsAgain) {
  releaseBackgroundThread();
  EXPECT_LT(timedWait(300), milliseconds(100));
  holdBackgroundThread();
}

}  // namespace
