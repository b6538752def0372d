/*
 * Opens the JACK library with dlopen and resolves the functions the driver calls into one table.
 * The table is built in a local copy and handed over only when complete, so the caller's table is
 * either fully usable or entirely null. The handle kept in it owns the open library until
 * unloadJackLibrary closes it.
 */
#include "jackLibrary.h"

#include <dlfcn.h>

namespace {

// Resolves one function into its pointer; false when the library lacks it.
template <typename Function>
bool resolve(void* handle, const char* symbol, Function& function) {
  // dlsym returns an untyped pointer; the field's own type, deduced here, decides the cast.
  function = reinterpret_cast<Function>(dlsym(handle, symbol));
  return function != nullptr;
}

}  // namespace

bool loadJackLibrary(JackLibrary& jack, const char* name, const char** why) {
  // Done before anything can fail, so every early return below leaves the caller's table empty and
  // no earlier library open.
  unloadJackLibrary(jack);
  // RTLD_LOCAL keeps its symbols from standing in for anyone else's.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The text belongs to the dl functions and a later call to them may overwrite it, so it should
    // be used or copied soon.
    if (why) *why = dlerror();
    return false;
  }
  JackLibrary loaded;
  loaded.handle = handle;
  // Evaluation ends at the first function not found; the pointers resolved until then stay in the
  // local copy and are dropped with it.
  const bool complete =
      resolve(handle, "jack_client_open", loaded.clientOpen) &&
      resolve(handle, "jack_client_close", loaded.clientClose) &&
      resolve(handle, "jack_activate", loaded.activate) &&
      resolve(handle, "jack_deactivate", loaded.deactivate) &&
      resolve(handle, "jack_get_sample_rate", loaded.getSampleRate) &&
      resolve(handle, "jack_get_buffer_size", loaded.getBufferSize) &&
      resolve(handle, "jack_port_register", loaded.portRegister) &&
      resolve(handle, "jack_port_get_buffer", loaded.portGetBuffer) &&
      resolve(handle, "jack_port_name", loaded.portName) &&
      resolve(handle, "jack_get_ports", loaded.getPorts) && resolve(handle, "jack_connect", loaded.connect) &&
      resolve(handle, "jack_free", loaded.free) &&
      resolve(handle, "jack_set_process_callback", loaded.setProcessCallback) &&
      resolve(handle, "jack_set_buffer_size_callback", loaded.setBufferSizeCallback) &&
      resolve(handle, "jack_set_xrun_callback", loaded.setXrunCallback) &&
      resolve(handle, "jack_set_port_registration_callback", loaded.setPortRegistrationCallback) &&
      resolve(handle, "jack_on_shutdown", loaded.onShutdown) &&
      resolve(handle, "jack_client_real_time_priority", loaded.realTimePriority) &&
      resolve(handle, "jack_set_error_function", loaded.setErrorFunction) &&
      resolve(handle, "jack_set_info_function", loaded.setInfoFunction) &&
      resolve(handle, "jack_get_cycle_times", loaded.getCycleTimes) &&
      resolve(handle, "jack_get_time", loaded.getTime);
  if (!complete) {
    if (why) *why = "the library lacks a function the driver uses";
    // The handle has not reached the caller yet, so it must be closed here or it would leak.
    dlclose(handle);
    return false;
  }
  // From here the caller's table owns the handle.
  jack = loaded;
  return true;
}

void unloadJackLibrary(JackLibrary& jack) {
  if (jack.handle) dlclose(jack.handle);
  // Clears the function pointers too, which must not be called once the library is closed, and
  // makes a repeated unload harmless.
  jack = JackLibrary();
}
