#include "services/activity_counters.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace kr {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

// The next whitespace-separated number of `text`; advances it.
std::optional<std::uint64_t> nextNumber(std::string_view& text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[n] - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++n;
  }
  if (n == 0 || (n < text.size() && !isSpace(text[n]))) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

}  // namespace

std::vector<InterfaceBytes> parseNetDev(std::string_view text) {
  std::vector<InterfaceBytes> interfaces;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    // "  eth0: rx_bytes rx_packets … (8 received fields) tx_bytes …"; the two
    // heading lines have no colon before their bars.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && isSpace(name.front())) name.remove_prefix(1);
    if (name.empty() || name == "lo" || name.find('|') != std::string_view::npos) continue;
    std::string_view fields = line.substr(colon + 1);
    std::optional<std::uint64_t> values[9];
    bool whole = true;
    for (auto& value : values) {
      value = nextNumber(fields);
      whole = whole && value.has_value();
    }
    if (!whole) continue;
    interfaces.push_back({std::string(name), *values[0] + *values[8]});
  }
  return interfaces;
}

std::optional<ProcessorTime> parseProcessorLine(std::string_view text) {
  if (!text.starts_with("cpu ")) return std::nullopt;
  text.remove_prefix(4);
  // user nice system idle iowait irq softirq steal; guest and guest_nice,
  // which follow, are counted in user and nice already.
  std::uint64_t fields[8] = {};
  for (std::uint64_t& field : fields) {
    const std::optional<std::uint64_t> value = nextNumber(text);
    if (!value) return std::nullopt;
    field = *value;
  }
  ProcessorTime time;
  for (const std::uint64_t field : fields) time.total += field;
  time.busy = time.total - fields[3] - fields[4];
  return time;
}

KernelCounterFile::KernelCounterFile(std::filesystem::path path, std::size_t limit)
    : path_(std::move(path)) {
  buffer_.resize(limit);
}

std::optional<std::string_view> KernelCounterFile::read() {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!fd_) fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_) return std::nullopt;
    // The kernel builds the text anew at each read from its start.
    std::size_t filled = 0;
    bool failed = false;
    while (filled < buffer_.size()) {
      const ssize_t n = ::pread(fd_.get(), buffer_.data() + filled, buffer_.size() - filled,
                                static_cast<off_t>(filled));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
      // A short read from the start is the whole of a small text.
      if (filled < buffer_.size()) break;
    }
    if (!failed) return std::string_view(buffer_.data(), filled);
    // Opened anew once: the file behind the descriptor may have gone.
    fd_.reset();
  }
  return std::nullopt;
}

}  // namespace kr
