// Real-time scheduling of a thread, asked for as the user running the test
// may: a privileged user gets it from the system, one without the privilege
// from RealtimeKit where it runs (withRealtimeKit.sh starts one on a bus of
// its own), and otherwise the thread stays at plain priority with the reason.
// The cases each check what this process may get, and say so when they skip.

#include "realtime.h"
#include "realtimePrivilege.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

struct Outcome {
  Scheduling scheduling;
  int policy = -1;
  int priority = -1;
  // The policy of a process forked by the thread, and of a thread it
  // creates (as ALSA's sound server plugins do inside snd_pcm_open).
  int childPolicy = -1;
  int childThreadPolicy = -1;
};

// Asks in a thread of its own, so that the test's main thread stays as it
// was, and reads back what the thread got and what a child of it gets.
Outcome askInAThread(int priority) {
  Outcome outcome;
  std::thread([&] {
    outcome.scheduling = makeThisThreadRealtime(priority);
    outcome.policy = sched_getscheduler(0);
    sched_param param = {};
    sched_getparam(0, &param);
    outcome.priority = param.sched_priority;
    std::thread([&] { outcome.childThreadPolicy = sched_getscheduler(0); }).join();
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    const pid_t child = fork();
    if (child == 0) {
      const int policy = sched_getscheduler(0);
      _exit(write(pipeEnds[1], &policy, sizeof policy) == sizeof policy ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (read(pipeEnds[0], &outcome.childPolicy, sizeof outcome.childPolicy) != sizeof outcome.childPolicy) {
      outcome.childPolicy = -1;
    }
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
  }).join();
  return outcome;
}

bool systemGrantsRealtime() { return processMaySetRealtime(); }

bool realtimeKitExpected() { return std::getenv("REALTIMEKIT_TEST_BUS") != nullptr; }

TEST(RealtimeTest, PriorityZeroAsksForNothing) {
  const Outcome outcome = askInAThread(0);
  EXPECT_EQ(outcome.scheduling.mode, SCHEDULING_PLAIN);
  EXPECT_EQ(outcome.policy, SCHED_OTHER);
}

// Processes and threads the real-time thread starts run at plain priority:
// a library's helper thread must not take the mixer's priority.
TEST(RealtimeTest, ThePrivilegedGetItFromTheSystem) {
  if (!systemGrantsRealtime()) GTEST_SKIP() << "this user may not set real-time scheduling";
  const Outcome outcome = askInAThread(7);
  EXPECT_EQ(outcome.scheduling.mode, SCHEDULING_REALTIME);
  EXPECT_EQ(outcome.scheduling.priority, 7);
  EXPECT_EQ(outcome.policy, SCHED_FIFO | SCHED_RESET_ON_FORK);
  EXPECT_EQ(outcome.priority, 7);
  EXPECT_EQ(outcome.childPolicy, SCHED_OTHER);
  EXPECT_EQ(outcome.childThreadPolicy, SCHED_OTHER);
  EXPECT_EQ(describeScheduling(outcome.scheduling), "real-time priority 7");
}

TEST(RealtimeTest, TheUnprivilegedGetItFromRealtimeKit) {
  if (systemGrantsRealtime()) GTEST_SKIP() << "this user may set real-time scheduling itself";
  if (!realtimeKitExpected()) GTEST_SKIP() << "no RealtimeKit started for the test";
  // More than RealtimeKit grants: it gets its most.
  const Outcome outcome = askInAThread(99);
  ASSERT_EQ(outcome.scheduling.mode, SCHEDULING_REALTIMEKIT) << outcome.scheduling.why;
  EXPECT_GT(outcome.scheduling.priority, 0);
  EXPECT_LT(outcome.scheduling.priority, 99);
  EXPECT_EQ(outcome.policy, SCHED_RR | SCHED_RESET_ON_FORK);
  EXPECT_EQ(outcome.priority, outcome.scheduling.priority);
  EXPECT_EQ(outcome.childPolicy, SCHED_OTHER);
  EXPECT_EQ(outcome.childThreadPolicy, SCHED_OTHER);
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &limit), 0);
  EXPECT_NE(limit.rlim_max, RLIM_INFINITY) << "RealtimeKit grants only a bounded run";
  EXPECT_EQ(describeScheduling(outcome.scheduling),
            "real-time priority " + std::to_string(outcome.scheduling.priority) + " from RealtimeKit");
}

TEST(RealtimeTest, WithoutEitherTheThreadStaysPlainAndSaysWhy) {
  if (systemGrantsRealtime()) GTEST_SKIP() << "this user may set real-time scheduling itself";
  if (realtimeKitExpected()) GTEST_SKIP() << "RealtimeKit runs for the test";
  const Outcome outcome = askInAThread(10);
  EXPECT_EQ(outcome.scheduling.mode, SCHEDULING_PLAIN);
  EXPECT_EQ(outcome.policy, SCHED_OTHER);
  EXPECT_NE(outcome.scheduling.why.find("real-time refused"), std::string::npos) << outcome.scheduling.why;
  EXPECT_NE(outcome.scheduling.why.find("RealtimeKit"), std::string::npos) << outcome.scheduling.why;
  EXPECT_EQ(describeScheduling(outcome.scheduling), "plain priority");
}

}  // namespace
