#ifndef BATTERLARK_SOUND_JACKLIBRARY_H
#define BATTERLARK_SOUND_JACKLIBRARY_H

#include <jack/jack.h>
#include <jack/thread.h>

// The JACK client library, opened at run time so that the programs start
// and play through ALSA on a machine where it is not installed. Only the
// header is needed to build; nothing links against the library.
struct JackLibrary {
  void* handle = nullptr;
  decltype(&jack_client_open) clientOpen = nullptr;
  decltype(&jack_client_close) clientClose = nullptr;
  decltype(&jack_activate) activate = nullptr;
  decltype(&jack_deactivate) deactivate = nullptr;
  decltype(&jack_get_sample_rate) getSampleRate = nullptr;
  decltype(&jack_get_buffer_size) getBufferSize = nullptr;
  decltype(&jack_port_register) portRegister = nullptr;
  decltype(&jack_port_get_buffer) portGetBuffer = nullptr;
  decltype(&jack_port_name) portName = nullptr;
  decltype(&jack_get_ports) getPorts = nullptr;
  decltype(&jack_connect) connect = nullptr;
  decltype(&jack_free) free = nullptr;
  decltype(&jack_set_process_callback) setProcessCallback = nullptr;
  decltype(&jack_set_buffer_size_callback) setBufferSizeCallback = nullptr;
  decltype(&jack_set_xrun_callback) setXrunCallback = nullptr;
  decltype(&jack_set_thread_init_callback) setThreadInitCallback = nullptr;
  decltype(&jack_set_port_registration_callback) setPortRegistrationCallback = nullptr;
  decltype(&jack_set_port_connect_callback) setPortConnectCallback = nullptr;
  decltype(&jack_on_info_shutdown) onInfoShutdown = nullptr;
  decltype(&jack_get_client_name) getClientName = nullptr;
  decltype(&jack_port_get_all_connections) portGetAllConnections = nullptr;
  decltype(&jack_client_real_time_priority) realTimePriority = nullptr;
  decltype(&jack_set_error_function) setErrorFunction = nullptr;
  decltype(&jack_set_info_function) setInfoFunction = nullptr;
  decltype(&jack_get_cycle_times) getCycleTimes = nullptr;
  decltype(&jack_get_time) getTime = nullptr;
};

// The name the library is looked for by: the soname of both JACK 2's own
// library and PipeWire's replacement (which pw-jack puts first on the path).
const char* const JACK_LIBRARY_NAME = "libjack.so.0";

// Opens the named library and resolves every function above. Returns false,
// with the library closed and every pointer null, when the library is
// missing or lacks one of them; the reason is written to `why` if given.
bool loadJackLibrary(JackLibrary& jack, const char* name, const char** why = nullptr);

// Closes a library that loadJackLibrary opened; nothing when none is open.
void unloadJackLibrary(JackLibrary& jack);

#endif
