#ifndef BATTERLARK_SOUND_PIPEWIRELIBRARY_H
#define BATTERLARK_SOUND_PIPEWIRELIBRARY_H

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>

// PipeWire's client library, opened at run time so that the programs start
// and play through JACK or ALSA on a machine where it is not installed. Only
// the headers are needed to build; nothing links against the library. The
// headers' inline helpers (pw_core_sync, pw_core_get_registry,
// pw_core_create_object, the SPA pod builder and parser) call through
// the objects' own method tables and need nothing resolved here.
struct PipewireLibrary {
  void* handle = nullptr;
  decltype(&pw_init) init = nullptr;
  decltype(&pw_log_set_level) logSetLevel = nullptr;
  decltype(&pw_properties_new) propertiesNew = nullptr;
  decltype(&pw_thread_loop_new) threadLoopNew = nullptr;
  decltype(&pw_thread_loop_destroy) threadLoopDestroy = nullptr;
  decltype(&pw_thread_loop_get_loop) threadLoopGetLoop = nullptr;
  decltype(&pw_thread_loop_start) threadLoopStart = nullptr;
  decltype(&pw_thread_loop_stop) threadLoopStop = nullptr;
  decltype(&pw_thread_loop_lock) threadLoopLock = nullptr;
  decltype(&pw_thread_loop_unlock) threadLoopUnlock = nullptr;
  decltype(&pw_thread_loop_signal) threadLoopSignal = nullptr;
  decltype(&pw_thread_loop_get_time) threadLoopGetTime = nullptr;
  decltype(&pw_thread_loop_timed_wait_full) threadLoopTimedWaitFull = nullptr;
  decltype(&pw_context_new) contextNew = nullptr;
  decltype(&pw_context_destroy) contextDestroy = nullptr;
  decltype(&pw_context_connect) contextConnect = nullptr;
  decltype(&pw_core_disconnect) coreDisconnect = nullptr;
  decltype(&pw_stream_new) streamNew = nullptr;
  decltype(&pw_stream_destroy) streamDestroy = nullptr;
  decltype(&pw_stream_add_listener) streamAddListener = nullptr;
  decltype(&pw_stream_connect) streamConnect = nullptr;
  decltype(&pw_stream_dequeue_buffer) streamDequeueBuffer = nullptr;
  decltype(&pw_stream_queue_buffer) streamQueueBuffer = nullptr;
  decltype(&pw_stream_set_active) streamSetActive = nullptr;
  decltype(&pw_stream_get_time_n) streamGetTimeN = nullptr;
  decltype(&pw_filter_new) filterNew = nullptr;
  decltype(&pw_filter_destroy) filterDestroy = nullptr;
  decltype(&pw_filter_add_listener) filterAddListener = nullptr;
  decltype(&pw_filter_add_port) filterAddPort = nullptr;
  decltype(&pw_filter_connect) filterConnect = nullptr;
  decltype(&pw_filter_get_node_id) filterGetNodeId = nullptr;
  decltype(&pw_filter_dequeue_buffer) filterDequeueBuffer = nullptr;
  decltype(&pw_filter_queue_buffer) filterQueueBuffer = nullptr;
  decltype(&pw_proxy_destroy) proxyDestroy = nullptr;
};

// The soname of libpipewire 0.3, the client library of every PipeWire
// release since 0.3.
const char* const PIPEWIRE_LIBRARY_NAME = "libpipewire-0.3.so.0";

// Opens the named library and resolves every function above. Returns false,
// with the library closed and every pointer null, when the library is
// missing or lacks one of them; the reason is written to `why` if given.
bool loadPipewireLibrary(PipewireLibrary& pw, const char* name, const char** why = nullptr);

#endif
