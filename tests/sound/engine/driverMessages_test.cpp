// Lines posted by the drivers' threads reach the main thread whole, in the
// order each thread posted them, and a flood is bounded.

#include "driverMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Atomic because several posting threads may count a wake at the same moment. It outlives each
// test, so a test that reads it sets it to 0 first.
std::atomic<int> wakes{0};
void countWake() { ++wakes; }

std::vector<std::string> drained(DriverMessages& messages) {
  std::vector<std::string> lines;
  messages.drain([&](const std::string& line) { lines.push_back(line); });
  return lines;
}

TEST(DriverMessagesTest, LinesFromManyThreadsArriveWholeAndInTheirOrder) {
  DriverMessages messages;
  wakes = 0;
  messages.setWake(countWake);
  const int THREADS = 4;
  const int EACH = 10;
  std::vector<std::thread> posters;
  // Each thread copies `t`, which the loop goes on changing, but shares `messages`, which outlives
  // them all through the joins below.
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < EACH; ++i) messages.post(std::to_string(t) + " " + std::to_string(i));
    });
  }
  for (std::thread& poster : posters) poster.join();
  const std::vector<std::string> lines = drained(messages);
  ASSERT_EQ(lines.size(), static_cast<size_t>(THREADS * EACH));
  // `next[t]` is the index expected next from thread t. Lines of different threads may mix freely:
  // "0 0", "1 0", "0 1" passes, while "0 1" ahead of "0 0" fails.
  std::vector<int> next(THREADS, 0);
  for (const std::string& line : lines) {
    int thread = -1, index = -1;
    ASSERT_EQ(sscanf(line.c_str(), "%d %d", &thread, &index), 2) << line;
    EXPECT_EQ(index, next[thread]++) << "out of order: " << line;
  }
  // One wake for each line, 40 in all, even though nothing was drained in between.
  EXPECT_EQ(wakes, THREADS * EACH);
  EXPECT_TRUE(drained(messages).empty()) << "drained twice";
}

TEST(DriverMessagesTest, AFloodIsCountedNotKept) {
  DriverMessages messages;
  // Five over the bound. The earliest lines are kept and the last five dropped, with one closing
  // line that gives their number, hence MOST_WAITING + 1 lines.
  const size_t posted = DriverMessages::MOST_WAITING + 5;
  for (size_t i = 0; i < posted; ++i) messages.post("line " + std::to_string(i));
  const std::vector<std::string> lines = drained(messages);
  ASSERT_EQ(lines.size(), DriverMessages::MOST_WAITING + 1);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines[DriverMessages::MOST_WAITING - 1], "line " + std::to_string(DriverMessages::MOST_WAITING - 1));
  EXPECT_EQ(lines.back(), "(5 more sound driver messages left out)");
  // Room again once drained.
  messages.post("after");
  // Draining also resets the count of dropped lines, or a second notice would follow "after".
  EXPECT_EQ(drained(messages), std::vector<std::string>{"after"});
}

TEST(DriverMessagesTest, DrainedToAFileOneLineEach) {
  DriverMessages messages;
  messages.post("Sound device 'default' lost (No such device); trying to reopen it");
  messages.post("Sound device 'default' back");
  char* text = nullptr;
  size_t size = 0;
  FILE* to = open_memstream(&text, &size);
  ASSERT_NE(to, nullptr);
  // The stream sets `text` and `size` only on a flush or close, so it is closed before the text is
  // read. The buffer is then the test's to free.
  messages.drainTo(to);
  fclose(to);
  EXPECT_STREQ(text,
               "Sound device 'default' lost (No such device); trying to reopen it\n"
               "Sound device 'default' back\n");
  free(text);
}

}  // namespace
