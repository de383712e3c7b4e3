#pragma once

// Opens a preferences domain of its own for one test, in the test's
// temporary folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/file_prefs.h"

namespace kr::test {

inline std::filesystem::path storeDir() {
  const char* dir = std::getenv("KR_TEST_DIR");
  return (dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path()) / "prefs";
}

inline FilePrefs openStore(const std::string& domain) {
  auto store = FilePrefs::open(storeDir(), domain);
  if (!store) {
    ADD_FAILURE() << "cannot open the store " << domain;
    std::abort();
  }
  return std::move(*store);
}

}  // namespace kr::test
