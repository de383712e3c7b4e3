#pragma once

// A folder of its own for one test, under the harness's throwaway folder
// (KR_TEST_DIR) or /tmp, removed with everything in it when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kr::test {

class TempDir {
 public:
  // The folder is named <prefix>.XXXXXX; empty, with a failure, if it cannot be made.
  explicit TempDir(const std::string& prefix) {
    const char* base = std::getenv("KR_TEST_DIR");
    std::string name = std::string(base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    if (::mkdtemp(name.data()) != nullptr)
      path_ = name;
    else
      ADD_FAILURE() << "cannot make a temporary folder like " << name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kr::test
