#pragma once

#include <memory>

#include <dirent.h>

namespace kr {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// An open folder listing (opendir, readdir, rewinddir).
using Dir = std::unique_ptr<DIR, DirCloser>;

}  // namespace kr
