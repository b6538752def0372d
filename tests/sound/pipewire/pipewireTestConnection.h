#ifndef BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIRETESTCONNECTION_H
#define BATTERLARK_TESTS_SOUND_PIPEWIRE_PIPEWIRETESTCONNECTION_H

#include <pipewire/pipewire.h>

#include <functional>

// A connection of the test's own to the daemon: a loop thread, real-time
// as the driver's own (a cycle it misses is lost), and a core connected on
// it. `setUp` runs under the loop's lock once connected; `end` goes after
// the loop is stopped and the objects made on the core are gone.
struct TestConnection {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;

  bool open(const char* name, const std::function<bool()>& setUp) {
    loop = pw_thread_loop_new(name, nullptr);
    context = pw_context_new(pw_thread_loop_get_loop(loop),
                             pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context || pw_thread_loop_start(loop) < 0) return false;
    pw_thread_loop_lock(loop);
    core = pw_context_connect(context, nullptr, 0);
    const bool ready = core != nullptr && setUp();
    pw_thread_loop_unlock(loop);
    return ready;
  }

  void stop() {
    if (loop) pw_thread_loop_stop(loop);
  }

  void end() {
    if (core) pw_core_disconnect(core);
    if (context) pw_context_destroy(context);
    if (loop) pw_thread_loop_destroy(loop);
    core = nullptr;
    context = nullptr;
    loop = nullptr;
  }
};

#endif
