/*
 * Wraps the dynamic loader with an owning handle and readable errors.
 */
#include "linux/os/shared_library.h"

#include <dlfcn.h>

namespace kr {

void SharedLibraryClose::operator()(void* handle) const { dlclose(handle); }

SharedLibrary loadLibrary(const char* file) {
  return SharedLibrary(dlopen(file, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
}

std::string loaderError() {
  // dlerror also clears the error, so a second call gives the fallback.
  const char* error = dlerror();
  return error ? error : "unknown error";
}

}  // namespace kr
