#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kr::log {
namespace {

void emit(const char* journalLevel, const char* word, std::string_view message) {
  std::string line;
  if (std::getenv("JOURNAL_STREAM")) line += journalLevel;
  line += "kavunaruro: ";
  line += word;
  line += message;
  line += '\n';
  // One write per line, so lines of a crash or of two copies never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

bool detailsWanted() {
  const char* value = std::getenv("KAVUNARURO_DEBUG");
  return value && std::strcmp(value, "1") == 0;
}

void warning(std::string_view message) { emit("<4>", "warning: ", message); }

void detail(std::string_view message) {
  if (detailsWanted()) emit("<7>", "", message);
}

}  // namespace kr::log
