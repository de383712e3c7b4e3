#include "services/power.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/read_file.h"

namespace kr {

namespace {

namespace fs = std::filesystem;

// Attribute files under a power supply are a few bytes long; anything
// longer is not a value we understand.
constexpr std::size_t kMaxAttribute = 63;

// The attribute's text without surrounding white space, or nothing when the
// file cannot be read (missing, a directory, an I/O error of the driver).
std::optional<std::string> readText(const fs::path& dir, const char* name) {
  const std::optional<std::string> file = readFile(dir / name, kMaxAttribute);
  if (!file) return std::nullopt;
  const std::string_view text = *file;
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return std::string{};
  const auto last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

std::optional<std::int64_t> readInteger(const fs::path& dir, const char* name) {
  const auto text = readText(dir, name);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

struct Capacity {
  std::int64_t current;
  std::int64_t max;
};

// current * 100 must stay inside 64 bits; a driver reporting such a value is
// treated like one whose file cannot be read.
bool scalable(std::int64_t current) {
  constexpr std::int64_t bound = std::numeric_limits<std::int64_t>::max() / 100;
  return current <= bound && current >= -bound;
}

std::optional<Capacity> readPair(const fs::path& dir, const char* now, const char* full) {
  const auto current = readInteger(dir, now);
  if (!current || !scalable(*current)) return std::nullopt;
  const auto max = readInteger(dir, full);
  if (!max) return std::nullopt;
  return Capacity{*current, *max};
}

std::optional<Capacity> readCapacity(const fs::path& dir) {
  if (auto energy = readPair(dir, "energy_now", "energy_full")) return energy;
  if (auto charge = readPair(dir, "charge_now", "charge_full")) return charge;
  const auto percent = readInteger(dir, "capacity");
  if (!percent || !scalable(*percent)) return std::nullopt;
  return Capacity{*percent, 100};
}

bool isExternalSupply(std::string_view type) {
  // Older drivers name USB chargers by their kind: USB_C, USB_PD, USB_DCP, ...
  return type == "Mains" || type == "USB" || type.starts_with("USB_");
}

std::vector<fs::path> supplies(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code typeError;
    if (it->is_directory(typeError)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return found;
}

}  // namespace

bool Power::low(std::int64_t limit) const {
  return limit > 0 && onBattery && percent.value_or(100) <= limit;
}

Power Power::read(const fs::path& root) {
  bool externalOnline = false;
  bool batteryPresent = false;
  Power result;
  for (const auto& dir : supplies(root)) {
    // Mice, keyboards and other peripherals report their own batteries.
    if (readText(dir, "scope") == "Device") continue;
    const auto type = readText(dir, "type");
    if (!type) continue;
    if (isExternalSupply(*type)) {
      const auto online = readInteger(dir, "online");
      if (online && *online != 0) externalOnline = true;
      continue;
    }
    if (*type != "Battery") continue;
    // An empty battery bay; the attribute is optional, so absence means present.
    if (readInteger(dir, "present") == 0) continue;
    batteryPresent = true;
    const auto capacity = readCapacity(dir);
    if (!capacity || capacity->max < 1) continue;
    // Every usable battery overwrites the figure: the last one by name decides.
    result.percent = capacity->current * 100 / capacity->max;
  }
  result.onBattery = batteryPresent && !externalOnline;
  return result;
}

}  // namespace kr
