/*
 * Fills a table of function pointers from a JACK library opened at run time, and empties it again.
 * Loading starts by unloading, then hands openLibrary a callback that resolves the functions by
 * name. The rest of the driver calls JACK through this table, so it may be used only between a
 * successful load and the unload.
 */
#include "jackLibrary.h"

#include "librarySymbols.h"

bool loadJackLibrary(JackLibrary& jack, const char* name, const char** why) {
  // Lets go of a library the table may still hold, so that loading twice into the same table does
  // not leak the first handle.
  unloadJackLibrary(jack);
  return openLibrary(jack, name, why, [](void* handle, JackLibrary& loaded) {
    // The chain stops at the first name that is missing and yields false, so one absent function
    // makes the whole library count as unusable. Each name must match the function its field was
    // declared from, since the cast in resolveSymbol hides a mix-up from the compiler.
    return resolveSymbol(handle, "jack_client_open", loaded.clientOpen) &&
           resolveSymbol(handle, "jack_client_close", loaded.clientClose) &&
           resolveSymbol(handle, "jack_activate", loaded.activate) &&
           resolveSymbol(handle, "jack_deactivate", loaded.deactivate) &&
           resolveSymbol(handle, "jack_get_sample_rate", loaded.getSampleRate) &&
           resolveSymbol(handle, "jack_get_buffer_size", loaded.getBufferSize) &&
           resolveSymbol(handle, "jack_port_register", loaded.portRegister) &&
           resolveSymbol(handle, "jack_port_get_buffer", loaded.portGetBuffer) &&
           resolveSymbol(handle, "jack_port_name", loaded.portName) &&
           resolveSymbol(handle, "jack_get_ports", loaded.getPorts) &&
           resolveSymbol(handle, "jack_connect", loaded.connect) &&
           resolveSymbol(handle, "jack_free", loaded.free) &&
           resolveSymbol(handle, "jack_set_process_callback", loaded.setProcessCallback) &&
           resolveSymbol(handle, "jack_set_buffer_size_callback", loaded.setBufferSizeCallback) &&
           resolveSymbol(handle, "jack_set_xrun_callback", loaded.setXrunCallback) &&
           resolveSymbol(handle, "jack_set_thread_init_callback", loaded.setThreadInitCallback) &&
           resolveSymbol(handle, "jack_set_port_registration_callback", loaded.setPortRegistrationCallback) &&
           resolveSymbol(handle, "jack_set_port_connect_callback", loaded.setPortConnectCallback) &&
           resolveSymbol(handle, "jack_on_info_shutdown", loaded.onInfoShutdown) &&
           resolveSymbol(handle, "jack_get_client_name", loaded.getClientName) &&
           resolveSymbol(handle, "jack_port_get_all_connections", loaded.portGetAllConnections) &&
           resolveSymbol(handle, "jack_client_real_time_priority", loaded.realTimePriority) &&
           resolveSymbol(handle, "jack_set_error_function", loaded.setErrorFunction) &&
           resolveSymbol(handle, "jack_set_info_function", loaded.setInfoFunction) &&
           resolveSymbol(handle, "jack_get_cycle_times", loaded.getCycleTimes) &&
           resolveSymbol(handle, "jack_get_time", loaded.getTime);
  });
}

// Call it only when no thread can still be inside the library or call through the table.
void unloadJackLibrary(JackLibrary& jack) {
  if (jack.handle) dlclose(jack.handle);
  // The pointers lead into code that may now be unmapped, so they are cleared along with the
  // handle; a second call then finds no handle and closes nothing.
  jack = JackLibrary();
}
