#include "base/xdg_paths.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kr::Xdg {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// XDG base directories ignore relative values: they would resolve
// against whatever directory the program happens to run in.
std::filesystem::path fromEnvironment(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  const std::filesystem::path h = home();
  return h.empty() ? h : h / fallback;
}

}  // namespace

std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }

}  // namespace kr::Xdg
