#include "services/power_supplies.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kr {

namespace {

// Attribute files under a power supply are a few bytes long; anything
// longer is not a value we understand.
constexpr std::size_t kMaxAttribute = 63;

// O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
constexpr int kOpenAttribute = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The attribute `name` of the supply folder `folder`, when it is a regular
// file: anything else (a folder, a FIFO, a device) is never read.
Fd openAttribute(const Fd& folder, const char* name) {
  Fd file(::openat(folder.get(), name, kOpenAttribute));
  struct ::stat info {};
  if (file && (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))) file.reset();
  return file;
}

// Reads attributes from their start into one small buffer, and notes whether
// a read failed (an absent attribute is no failure).
class AttributeReader {
 public:
  // The value without surrounding white space, or nothing when the attribute
  // is absent, longer than we understand or its read failed.
  std::optional<std::string_view> text(const Fd& attribute) {
    if (!attribute) return std::nullopt;
    ssize_t n = 0;
    do {
      n = ::pread(attribute.get(), buffer_.data(), buffer_.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failed_ = true;
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(n);
    if (size > kMaxAttribute) return std::nullopt;
    const std::string_view value(buffer_.data(), size);
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = value.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::string_view{};
    const auto last = value.find_last_not_of(blanks);
    return value.substr(first, last - first + 1);
  }

  std::optional<std::int64_t> integer(const Fd& attribute) {
    const auto value = text(attribute);
    if (!value || value->empty()) return std::nullopt;
    std::int64_t number = 0;
    const char* end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, number);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return number;
  }

  bool failed() const { return failed_; }

 private:
  // One byte more than we understand tells an overlong value.
  std::array<char, kMaxAttribute + 1> buffer_{};
  bool failed_ = false;
};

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

std::optional<Capacity> readPair(AttributeReader& reader, const Fd& now, const Fd& full) {
  const auto current = reader.integer(now);
  if (!current || !scalable(*current)) return std::nullopt;
  const auto max = reader.integer(full);
  if (!max) return std::nullopt;
  return Capacity{*current, *max};
}

std::optional<Capacity> readPercent(AttributeReader& reader, const Fd& capacity) {
  const auto percent = reader.integer(capacity);
  if (!percent || !scalable(*percent)) return std::nullopt;
  return Capacity{*percent, 100};
}

bool isExternalSupply(std::string_view type) {
  // Older drivers name USB chargers by their kind: USB_C, USB_PD, USB_DCP, ...
  return type == "Mains" || type == "USB" || type.starts_with("USB_");
}

}  // namespace

PowerSupplies::PowerSupplies(std::filesystem::path root) : root_(std::move(root)) {}

Power PowerSupplies::read() {
  list();
  if (listing_ == kept_) {
    const Reading reading = evaluate();
    if (!reading.failed) return reading.power;
  }
  rebuild();
  // Attributes that fail right after opening count as unreadable, as the
  // rules say; a later read tries them again.
  return evaluate().power;
}

void PowerSupplies::list() {
  // A folder that could not be opened is tried again at every read.
  if (!folder_) folder_.reset(::opendir(root_.c_str()));
  std::size_t count = 0;
  if (folder_) {
    ::rewinddir(folder_.get());
    while (const dirent* found = ::readdir(folder_.get())) {
      const std::string_view name = found->d_name;
      if (name == "." || name == "..") continue;
      // Entries are overwritten in place: on a quiet machine nothing is allocated.
      if (count == listing_.size()) listing_.emplace_back();
      Entry& entry = listing_[count++];
      entry.inode = found->d_ino;
      entry.name.assign(name);
    }
  }
  listing_.resize(count);
  std::sort(listing_.begin(), listing_.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

void PowerSupplies::rebuild() {
  kept_ = listing_;
  supplies_.clear();
  if (!folder_) return;
  AttributeReader reader;
  for (const Entry& entry : kept_) {
    // The folder of the supply, through its link; an entry that is no folder
    // fails here. O_PATH: it is only a place to open attributes from.
    const Fd folder(
        ::openat(::dirfd(folder_.get()), entry.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) continue;
    // Mice, keyboards and other peripherals report their own batteries.
    if (reader.text(openAttribute(folder, "scope")) == "Device") continue;
    const auto type = reader.text(openAttribute(folder, "type"));
    if (!type) continue;
    Supply supply;
    if (isExternalSupply(*type)) {
      supply.external = true;
      supply.online = openAttribute(folder, "online");
    } else if (*type == "Battery") {
      supply.present = openAttribute(folder, "present");
      supply.energyNow = openAttribute(folder, "energy_now");
      supply.energyFull = openAttribute(folder, "energy_full");
      supply.chargeNow = openAttribute(folder, "charge_now");
      supply.chargeFull = openAttribute(folder, "charge_full");
      supply.capacity = openAttribute(folder, "capacity");
    } else {
      continue;
    }
    supplies_.push_back(std::move(supply));
  }
}

PowerSupplies::Reading PowerSupplies::evaluate() const {
  AttributeReader reader;
  bool externalOnline = false;
  bool batteryPresent = false;
  Reading reading;
  for (const Supply& supply : supplies_) {
    if (supply.external) {
      const auto online = reader.integer(supply.online);
      if (online && *online != 0) externalOnline = true;
      continue;
    }
    // An empty battery bay; the attribute is optional, so absence means present.
    if (reader.integer(supply.present) == 0) continue;
    batteryPresent = true;
    auto capacity = readPair(reader, supply.energyNow, supply.energyFull);
    if (!capacity) capacity = readPair(reader, supply.chargeNow, supply.chargeFull);
    if (!capacity) capacity = readPercent(reader, supply.capacity);
    if (!capacity || capacity->max < 1) continue;
    // Every usable battery overwrites the figure: the last one by name decides.
    reading.power.percent = capacity->current * 100 / capacity->max;
  }
  reading.power.onBattery = batteryPresent && !externalOnline;
  reading.failed = reader.failed();
  return reading;
}

}  // namespace kr
