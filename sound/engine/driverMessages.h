#ifndef BATTERLARK_SOUND_DRIVERMESSAGES_H
#define BATTERLARK_SOUND_DRIVERMESSAGES_H

#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

// Lines the sound drivers' own threads have for the user ("Sound device
// 'default' lost ..."), handed to the main thread, which alone prints: a
// mixing thread must not wait on a terminal, nor on the stdio lock that
// another thread holds while it prints.
//
// post() holds a lock only to append a line, and the main thread holds it
// only to take every line out, so a real-time thread waits for no more than
// that. Lines beyond a bound (a thread that posts in a loop while the main
// thread is held up) are counted, and the count printed in their place.
class DriverMessages {
 public:
  static const size_t MOST_WAITING = 64;

  // From any thread. Wakes the main thread if a wake is set.
  void post(std::string line);
  // On the main thread: every waiting line, in the order posted.
  void drain(const std::function<void(const std::string& line)>& each);
  // On the main thread: every waiting line, each with a newline.
  void drainTo(FILE* to);
  // Called after each post, from the posting thread: it must not block (a
  // write to an eventfd the main loop waits on). Null: none.
  void setWake(void (*wake)());

 private:
  std::mutex lock;
  std::deque<std::string> waiting;
  size_t dropped = 0;
  void (*wake)() = nullptr;
};

// The program's one set of messages, which every driver posts to.
DriverMessages& driverMessages();

// A line for the user from a driver's watching thread (a server lost, found
// again, a port that is not there), printed by the main thread as
// "batterlark: <line>".
void postDriverMessage(const std::string& line);

#endif
