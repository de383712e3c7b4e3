// Drives a preferences domain from a separate process, so the tests can check
// what one process sees of another's writes:
//   prefs_tool DIR DOMAIN set KEY b|i|d VALUE
//   prefs_tool DIR DOMAIN get KEY b|i|d          prints the value read
//   prefs_tool DIR DOMAIN fill PREFIX COUNT      writes PREFIX<n>=n+1, n < COUNT
//   prefs_tool DIR DOMAIN churn KEY              writes KEY=1,2,3… until killed,
//                                                printing each number once written
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "engine/file_prefs.h"

namespace {

template <typename T>
bool parse(std::string_view text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

int set(kr::FilePrefs& prefs, const std::string& key, std::string_view type,
        std::string_view text) {
  if (type == "b") {
    prefs.setBool(key, text == "true");
  } else if (std::int64_t i = 0; type == "i" && parse(text, i)) {
    prefs.setInteger(key, i);
  } else if (double d = 0; type == "d" && parse(text, d)) {
    prefs.setDouble(key, d);
  } else {
    return 2;
  }
  return 0;
}

int get(const kr::FilePrefs& prefs, const std::string& key, std::string_view type) {
  char buf[64];
  std::to_chars_result r{buf, {}};
  if (type == "b") {
    std::puts(prefs.boolForKey(key) ? "true" : "false");
    return 0;
  }
  if (type == "i") {
    r = std::to_chars(buf, buf + sizeof buf, prefs.integerForKey(key));
  } else if (type == "d") {
    r = std::to_chars(buf, buf + sizeof buf, prefs.doubleForKey(key));
  } else {
    return 2;
  }
  std::printf("%.*s\n", static_cast<int>(r.ptr - buf), buf);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  auto prefs = kr::FilePrefs::open(argv[1], argv[2]);
  if (!prefs) return 3;
  const std::string_view cmd = argv[3];
  const std::string key = argv[4];
  if (cmd == "set" && argc == 7) return set(*prefs, key, argv[5], argv[6]);
  if (cmd == "get" && argc == 6) return get(*prefs, key, argv[5]);
  if (std::int64_t count = 0;
      cmd == "fill" && argc == 6 && parse(std::string_view(argv[5]), count)) {
    for (std::int64_t n = 0; n < count; ++n) prefs->setInteger(key + std::to_string(n), n + 1);
    return 0;
  }
  if (cmd == "churn" && argc == 5) {
    for (std::int64_t n = 1;; ++n) {
      prefs->setInteger(key, n);
      std::printf("%lld\n", static_cast<long long>(n));
      std::fflush(stdout);
    }
  }
  return 2;
}
