#include "app/linux/xdg_paths.h"

#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

namespace kr::Xdg {
namespace {

std::filesystem::path home() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// XDG base directories ignore relative values: they would resolve
// against whatever directory the program happens to run in.
std::filesystem::path fromEnvironment(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v == '/') return v;
  return home() / fallback;
}

}  // namespace

std::filesystem::path configHome() { return fromEnvironment("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path dataHome() { return fromEnvironment("XDG_DATA_HOME", ".local/share"); }

}  // namespace kr::Xdg
