#include "driverMessages.h"

#include <utility>

void DriverMessages::post(std::string line) {
  void (*wakeNow)() = nullptr;
  {
    std::lock_guard<std::mutex> held(lock);
    if (waiting.size() < MOST_WAITING) {
      waiting.push_back(std::move(line));
    } else {
      ++dropped;
    }
    wakeNow = wake;
  }
  if (wakeNow) wakeNow();
}

void DriverMessages::drain(const std::function<void(const std::string& line)>& each) {
  std::deque<std::string> taken;
  size_t droppedNow = 0;
  {
    std::lock_guard<std::mutex> held(lock);
    taken.swap(waiting);
    std::swap(droppedNow, dropped);
  }
  // Printed outside the lock: a slow terminal holds up no poster.
  for (const std::string& line : taken) each(line);
  if (droppedNow > 0) each("(" + std::to_string(droppedNow) + " more sound driver messages left out)");
}

void DriverMessages::drainTo(FILE* to) {
  drain([to](const std::string& line) { std::fprintf(to, "%s\n", line.c_str()); });
}

void DriverMessages::setWake(void (*wakeWith)()) {
  std::lock_guard<std::mutex> held(lock);
  wake = wakeWith;
}

DriverMessages& driverMessages() {
  // Never destroyed: the library removes the sound driver from its exit
  // handler, after the program's statics are gone, and the driver drains
  // its last lines then.
  static DriverMessages* const messages = new DriverMessages;
  return *messages;
}

void postDriverMessage(const std::string& line) { driverMessages().post("batterlark: " + line); }
