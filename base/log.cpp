#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace kr::log {
namespace {

// systemd sets JOURNAL_STREAM to "DEVICE:INODE" of the stream it connected;
// a child whose stderr was redirected inherits the variable all the same, so
// only a match with our own stderr says that the journal reads these lines.
bool stderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (!stream) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  if (::fstat(STDERR_FILENO, &st) != 0) return false;
  return st.st_dev == device && st.st_ino == inode;
}

void emit(const char* journalLevel, const char* word, std::string_view message) {
  std::string line;
  if (stderrIsJournal()) line += journalLevel;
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

void warning(int r, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += std::strerror(r < 0 ? -r : r);
  warning(message);
}

void detail(std::string_view message) {
  if (detailsWanted()) emit("<7>", "", message);
}

}  // namespace kr::log
