#pragma once

// The owner of a library loaded while the program runs, for the parts that
// load theirs only once they are needed.

#include <memory>
#include <string>

namespace kr {

struct SharedLibraryClose {
  void operator()(void* handle) const;
};
using SharedLibrary = std::unique_ptr<void, SharedLibraryClose>;

// Loads `file` (a path, or a library's soname for the loader's own search)
// with every symbol bound at once. It stays mapped for the rest of the
// process even when its handle goes, since what it set up (xcb's or cairo's
// globals) may outlive the handle's owner.
SharedLibrary loadLibrary(const char* file);

// The loader's account of its last failure, as a line.
std::string loaderError();

}  // namespace kr
