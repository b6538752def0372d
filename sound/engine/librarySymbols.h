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

// Opens the named library into `library` (a table of its functions with its
// `handle`), with `resolveAll(handle, table)` resolving every function the
// table holds. False, with the library closed and `library` left as it is,
// when it is missing or lacks one of them; the reason goes to `why` if given.
template <typename Library, typename ResolveAll>
bool openLibrary(Library& library, const char* name, const char** why, ResolveAll resolveAll) {
  // RTLD_LOCAL keeps its symbols from standing in for anyone else's.
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return false;
  }
  Library loaded;
  loaded.handle = handle;
  if (!resolveAll(handle, loaded)) {
    if (why) *why = "the library lacks a function the driver uses";
    dlclose(handle);
    return false;
  }
  library = loaded;
  return true;
}

#endif
