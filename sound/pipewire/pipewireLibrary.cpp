/*
 * Fills the table of function pointers through which the rest of the code calls PipeWire, by
 * opening the library under a given name and looking up its functions one at a time. It is all or
 * nothing: one absent function makes the whole load fail. Nothing in PipeWire is called here, so
 * the caller runs init through the filled table before using the other pointers.
 */
#include "pipewireLibrary.h"

#include "librarySymbols.h"

bool loadPipewireLibrary(PipewireLibrary& pw, const char* name, const char** why) {
  // Starts from an empty table, so a handle or pointer from an earlier load can't pass for a
  // result of this one.
  pw = PipewireLibrary();
  return openLibrary(pw, name, why, [](void* handle, PipewireLibrary& loaded) {
    // The && chain stops at the first name that can't be resolved: without pw_stream_get_time_n,
    // for instance, pw_filter_new and those after it are never looked up. A function added to the
    // struct needs its own line here, or its pointer stays null after a load that reports success.
    // The compiler can't check that a name belongs to the field beside it, so keep each pair
    // matched.
    return resolveSymbol(handle, "pw_init", loaded.init) &&
           resolveSymbol(handle, "pw_log_set_level", loaded.logSetLevel) &&
           resolveSymbol(handle, "pw_properties_new", loaded.propertiesNew) &&
           resolveSymbol(handle, "pw_thread_loop_new", loaded.threadLoopNew) &&
           resolveSymbol(handle, "pw_thread_loop_destroy", loaded.threadLoopDestroy) &&
           resolveSymbol(handle, "pw_thread_loop_get_loop", loaded.threadLoopGetLoop) &&
           resolveSymbol(handle, "pw_thread_loop_start", loaded.threadLoopStart) &&
           resolveSymbol(handle, "pw_thread_loop_stop", loaded.threadLoopStop) &&
           resolveSymbol(handle, "pw_thread_loop_lock", loaded.threadLoopLock) &&
           resolveSymbol(handle, "pw_thread_loop_unlock", loaded.threadLoopUnlock) &&
           resolveSymbol(handle, "pw_thread_loop_signal", loaded.threadLoopSignal) &&
           resolveSymbol(handle, "pw_thread_loop_get_time", loaded.threadLoopGetTime) &&
           resolveSymbol(handle, "pw_thread_loop_timed_wait_full", loaded.threadLoopTimedWaitFull) &&
           resolveSymbol(handle, "pw_context_new", loaded.contextNew) &&
           resolveSymbol(handle, "pw_context_destroy", loaded.contextDestroy) &&
           resolveSymbol(handle, "pw_context_connect", loaded.contextConnect) &&
           resolveSymbol(handle, "pw_core_disconnect", loaded.coreDisconnect) &&
           resolveSymbol(handle, "pw_stream_new", loaded.streamNew) &&
           resolveSymbol(handle, "pw_stream_destroy", loaded.streamDestroy) &&
           resolveSymbol(handle, "pw_stream_add_listener", loaded.streamAddListener) &&
           resolveSymbol(handle, "pw_stream_connect", loaded.streamConnect) &&
           resolveSymbol(handle, "pw_stream_dequeue_buffer", loaded.streamDequeueBuffer) &&
           resolveSymbol(handle, "pw_stream_queue_buffer", loaded.streamQueueBuffer) &&
           resolveSymbol(handle, "pw_stream_set_active", loaded.streamSetActive) &&
           resolveSymbol(handle, "pw_stream_get_time_n", loaded.streamGetTimeN) &&
           resolveSymbol(handle, "pw_filter_new", loaded.filterNew) &&
           resolveSymbol(handle, "pw_filter_destroy", loaded.filterDestroy) &&
           resolveSymbol(handle, "pw_filter_add_listener", loaded.filterAddListener) &&
           resolveSymbol(handle, "pw_filter_add_port", loaded.filterAddPort) &&
           resolveSymbol(handle, "pw_filter_connect", loaded.filterConnect) &&
           resolveSymbol(handle, "pw_filter_get_node_id", loaded.filterGetNodeId) &&
           resolveSymbol(handle, "pw_filter_dequeue_buffer", loaded.filterDequeueBuffer) &&
           resolveSymbol(handle, "pw_filter_queue_buffer", loaded.filterQueueBuffer) &&
           resolveSymbol(handle, "pw_proxy_destroy", loaded.proxyDestroy);
  });
}
