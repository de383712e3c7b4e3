/*
 * Reads and writes the settings that let sources start sessions, straight through to the Prefs
 * store with no copy held here. Range checks and the parsing of the application list happen on
 * reading, so odd values in the store are tolerated rather than corrected. The schedule command is
 * the exception: it parses its text first and writes only what reads.
 */
#include "app/auto_start.h"

#include <string_view>

#include "app/applications.h"
#include "app/schedule.h"

namespace kr {
namespace {

// These strings are the keys in the store; changing one leaves values saved under the old key
// unread.
constexpr std::string_view kWhilePower = "whilePower";
constexpr std::string_view kWhileFullscreen = "whileFullscreen";
constexpr std::string_view kWhileMedia = "whileMedia";
constexpr std::string_view kWhileApps = "whileApps";
constexpr std::string_view kWhileSchedule = "whileSchedule";
constexpr std::string_view kWhileRemote = "whileRemote";
constexpr std::string_view kWhileNetwork = "whileNetwork";
constexpr std::string_view kWhileBusy = "whileBusy";
constexpr std::string_view kSchedule = "schedule";
constexpr std::string_view kNetworkRate = "networkRate";
constexpr std::string_view kBusyPercent = "busyPercent";
// Used twice: registered as the default for an unset key, and returned when a stored number is out
// of range.
constexpr std::int64_t kDefaultNetworkRate = 100;
constexpr std::int64_t kDefaultBusyPercent = 50;

// A number outside its range counts as the default; the file keeps it.
std::int64_t within(std::int64_t value, std::int64_t low, std::int64_t high,
                    std::int64_t fallback) {
  // Both bounds are inclusive, and a value outside is replaced, not clamped: a rate of 0 reads as
  // 100, not as 1.
  return value >= low && value <= high ? value : fallback;
}

}  // namespace

// Only a reference is kept, so the store must outlive this object.
AutoStartSettings::AutoStartSettings(Prefs& store) : store_(store) {
  // Each default has the type its getter asks for: a bool for the switches, a string for the list
  // and the schedule, a 64-bit integer for the limits.
  store_.registerDefaults({
      {std::string(kWhilePower), false},
      {std::string(kWhileFullscreen), false},
      {std::string(kWhileMedia), false},
      {std::string(kWhileApps), std::string()},
      {std::string(kWhileSchedule), false},
      {std::string(kWhileRemote), false},
      {std::string(kWhileNetwork), false},
      {std::string(kWhileBusy), false},
      {std::string(kSchedule), std::string(kDefaultSchedule)},
      {std::string(kNetworkRate), kDefaultNetworkRate},
      {std::string(kBusyPercent), kDefaultBusyPercent},
  });
}

bool AutoStartSettings::whilePower() const { return store_.boolForKey(kWhilePower); }
void AutoStartSettings::setWhilePower(bool on) { store_.setBool(kWhilePower, on); }
bool AutoStartSettings::whileFullscreen() const { return store_.boolForKey(kWhileFullscreen); }
void AutoStartSettings::setWhileFullscreen(bool on) { store_.setBool(kWhileFullscreen, on); }
bool AutoStartSettings::whileMedia() const { return store_.boolForKey(kWhileMedia); }
void AutoStartSettings::setWhileMedia(bool on) { store_.setBool(kWhileMedia, on); }

bool AutoStartSettings::whileSchedule() const { return store_.boolForKey(kWhileSchedule); }
void AutoStartSettings::setWhileSchedule(bool on) { store_.setBool(kWhileSchedule, on); }
bool AutoStartSettings::whileRemote() const { return store_.boolForKey(kWhileRemote); }
void AutoStartSettings::setWhileRemote(bool on) { store_.setBool(kWhileRemote, on); }
bool AutoStartSettings::whileNetwork() const { return store_.boolForKey(kWhileNetwork); }
void AutoStartSettings::setWhileNetwork(bool on) { store_.setBool(kWhileNetwork, on); }
bool AutoStartSettings::whileBusy() const { return store_.boolForKey(kWhileBusy); }
void AutoStartSettings::setWhileBusy(bool on) { store_.setBool(kWhileBusy, on); }
std::string AutoStartSettings::schedule() const { return store_.stringForKey(kSchedule); }
// Stores the text unchecked; storeScheduleCommand parses it before calling this.
void AutoStartSettings::setSchedule(const std::string& text) { store_.setString(kSchedule, text); }

std::int64_t AutoStartSettings::networkRate() const {
  return within(store_.integerForKey(kNetworkRate), 1, 10'000'000, kDefaultNetworkRate);
}

std::int64_t AutoStartSettings::busyPercent() const {
  // A stored 100 is kept, while 0 or 101 reads as 50.
  return within(store_.integerForKey(kBusyPercent), 1, 100, kDefaultBusyPercent);
}

std::vector<std::string> AutoStartSettings::whileApps() const {
  return parseApplicationIds(store_.stringForKey(kWhileApps));
}

void AutoStartSettings::setWhileApps(const std::vector<std::string>& ids) {
  store_.setString(kWhileApps, joinApplicationIds(ids));
}

// An empty result means success, both for "off" and for a stored schedule; a value is the word
// that could not be read.
std::optional<std::string> storeScheduleCommand(AutoStartSettings& settings,
                                                std::string_view text) {
  // Compared exactly and ahead of the parser, so only lower-case "off" is the switch; other
  // spellings go on to parseSchedule.
  if (text == "off") {
    settings.setWhileSchedule(false);
    return std::nullopt;
  }
  const Schedule schedule = parseSchedule(text);
  // Returns before either write, so a bad text leaves the old schedule and its switch as they
  // were.
  if (!schedule.ok()) return schedule.badWord;
  // The text goes in before the switch, so the source is not turned on over the previous schedule.
  settings.setSchedule(std::string(text));
  settings.setWhileSchedule(true);
  return std::nullopt;
}

}  // namespace kr
