#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fd.h"

namespace kr {

// The bytes an interface has received plus sent since it came up.
struct InterfaceBytes {
  std::string name;
  std::uint64_t bytes = 0;
  bool operator==(const InterfaceBytes&) const = default;
};

// The interfaces of a /proc/net/dev text but loopback, in the order listed.
// Lines that do not read are left out.
std::vector<InterfaceBytes> parseNetDev(std::string_view text);

// The processors' time from the first line of /proc/stat, in the kernel's
// ticks: all of it, and the part that was neither idle nor waiting for I/O.
struct ProcessorTime {
  std::uint64_t total = 0;
  std::uint64_t busy = 0;
  bool operator==(const ProcessorTime&) const = default;
};

// None when the text does not start with a "cpu" line of numbers.
std::optional<ProcessorTime> parseProcessorLine(std::string_view text);

// A kernel file read again and again from its start through one descriptor
// kept open, one read call per look where the text fits the buffer.
class KernelCounterFile {
 public:
  // `limit`: the most of the file that is ever read.
  KernelCounterFile(std::filesystem::path path, std::size_t limit);
  // The file's text from its start; none when it cannot be read.
  std::optional<std::string_view> read();

 private:
  std::filesystem::path path_;
  Fd fd_;
  std::string buffer_;
};

inline constexpr const char* kNetDevFile = "/proc/net/dev";
inline constexpr const char* kProcStatFile = "/proc/stat";

}  // namespace kr
