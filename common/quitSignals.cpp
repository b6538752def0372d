#include "quitSignals.h"

#include <allegro.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const int QUIT_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

int signalDescriptor = -1;
std::atomic<int> signalTaken{0};

bool ignoredAtStart(int signal) {
  struct sigaction now;
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

// Reads one waiting signal, if any, without waiting. Both the main thread and
// a message box's watcher may read; the first signal taken is kept.
int takeWaitingSignal() {
  if (signalDescriptor < 0) return 0;
  signalfd_siginfo info;
  while (read(signalDescriptor, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    int none = 0;
    signalTaken.compare_exchange_strong(none, static_cast<int>(info.ssi_signo));
  }
  return signalTaken.load();
}

// --- a message box that a signal takes down ---

// The box is a child process (xmessage) that the library starts and waits
// for on the main thread. While the box is open a thread of its own waits for
// a signal and then ends the child, so that the library's wait returns.
std::atomic<bool> boxOpen{false};
int boxClosed = -1;  // an eventfd: the main thread is done with the box
int stdoutKept = -1;  // stdout while the library's copy of the text goes nowhere

std::string commOf(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/comm";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return "";
  char name[64] = "";
  if (!std::fgets(name, sizeof name, file)) name[0] = 0;
  std::fclose(file);
  name[std::strcspn(name, "\n")] = 0;
  return name;
}

pid_t parentOf(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return 0;
  char line[512] = "";
  if (!std::fgets(line, sizeof line, file)) line[0] = 0;
  std::fclose(file);
  // The name in brackets may hold spaces: the fields go on after its last ")".
  const char* after = std::strrchr(line, ')');
  int parent = 0;
  if (!after || std::sscanf(after + 1, " %*c %d", &parent) != 1) return 0;
  return parent;
}

// A box the library closes any other way than by its button has its text
// printed on stdout: that copy goes to /dev/null, until the main thread has
// flushed it.
void silenceStdout() {
  if (stdoutKept >= 0) return;
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0) return;
  stdoutKept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (stdoutKept >= 0) dup2(nowhere, STDOUT_FILENO);
  close(nowhere);
}

void restoreStdout() {
  if (stdoutKept < 0) return;
  std::fflush(stdout);
  dup2(stdoutKept, STDOUT_FILENO);
  close(stdoutKept);
  stdoutKept = -1;
}

// Ends the box's process: our child, xmessage or still our own image just
// after the fork. Its signals are blocked as ours are (the mask survives
// exec), so it takes SIGKILL.
bool endBoxProcess() {
  DIR* processes = opendir("/proc");
  if (!processes) return false;
  const pid_t self = getpid();
  const std::string ownName = commOf("self");
  bool ended = false;
  while (dirent* entry = readdir(processes)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || parentOf(entry->d_name) != self) continue;
    const std::string name = commOf(entry->d_name);
    if (name != "xmessage" && name != ownName) continue;
    silenceStdout();
    kill(static_cast<pid_t>(std::atoi(entry->d_name)), SIGKILL);
    ended = true;
  }
  closedir(processes);
  return ended;
}

bool readable(int fd, int timeoutMs) {
  pollfd watched = {fd, POLLIN, 0};
  return poll(&watched, 1, timeoutMs) > 0;
}

void* watchBox(void*) {
  pollfd watched[] = {{signalDescriptor, POLLIN, 0}, {boxClosed, POLLIN, 0}};
  while (!takeWaitingSignal()) {
    if (poll(watched, 2, -1) < 0 && errno != EINTR) return nullptr;
    if (watched[1].revents) return nullptr;
  }
  // The box may not have been started yet: look again until the main thread
  // is out of the library's call.
  while (boxOpen) {
    endBoxProcess();
    if (readable(boxClosed, 5)) break;
  }
  return nullptr;
}

}  // namespace

void holdQuitSignals() {
  sigset_t quit;
  sigemptyset(&quit);
  for (int signal : QUIT_SIGNALS) {
    if (!ignoredAtStart(signal)) sigaddset(&quit, signal);
  }
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  if (signalDescriptor < 0) signalDescriptor = signalfd(-1, &quit, SFD_NONBLOCK | SFD_CLOEXEC);
}

int quitSignalDescriptor() { return signalDescriptor; }

int quitSignal() {
  if (int taken = signalTaken.load()) return taken;
  return takeWaitingSignal();
}

int quitStatus() {
  const int signal = quitSignal();
  return signal ? 128 + signal : 0;
}

void messageUntilQuit(const std::string& text) {
  if (quitSignal()) return;
  if (boxClosed < 0) boxClosed = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  pthread_t watcher;
  const bool watched =
      signalDescriptor >= 0 && boxClosed >= 0 && pthread_create(&watcher, nullptr, watchBox, nullptr) == 0;
  // What stdout holds goes out before the box, so that nothing of ours is
  // lost with the library's copy of the text.
  std::fflush(stdout);
  boxOpen = true;
  if (!quitSignal()) allegro_message("%s", text.c_str());
  boxOpen = false;
  if (watched) {
    // An eventfd's write fails only on a full counter, which one write a
    // box cannot reach.
    const uint64_t done = 1;
    ssize_t told = write(boxClosed, &done, sizeof done);
    pthread_join(watcher, nullptr);
    uint64_t drained;
    told = read(boxClosed, &drained, sizeof drained);
    (void)told;
  }
  restoreStdout();
}
