#ifndef BATTERLARK_SOUND_LIBRARYSYMBOLS_H
#define BATTERLARK_SOUND_LIBRARYSYMBOLS_H

#include <dlfcn.h>

// Resolves one function of a library opened with dlopen into its pointer;
// false when the library lacks it.
template <typename Function>
bool resolveSymbol(void* handle, const char* symbol, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, symbol));
  return function != nullptr;
}

#endif
