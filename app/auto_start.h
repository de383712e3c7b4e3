#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/prefs.h"

namespace kr {

// The settings that start sessions by themselves, kept in the application's
// store beside the engine's and read at every use, so that an edit of the
// file by hand is taken up at the next read.
inline constexpr const char* kDefaultSchedule = "mon-fri 09:00-18:00";

class AutoStartSettings {
 public:
  // Registers the defaults: every source off, no application listed, the
  // schedule kDefaultSchedule.
  explicit AutoStartSettings(Prefs& store);

  bool whilePower() const;
  void setWhilePower(bool on);
  bool whileFullscreen() const;
  void setWhileFullscreen(bool on);
  bool whileMedia() const;
  void setWhileMedia(bool on);
  bool whileSchedule() const;
  void setWhileSchedule(bool on);
  bool whileRemote() const;
  void setWhileRemote(bool on);
  bool whileNetwork() const;
  void setWhileNetwork(bool on);
  bool whileBusy() const;
  void setWhileBusy(bool on);
  // The schedule's text, as written (parseSchedule reads it).
  std::string schedule() const;
  void setSchedule(const std::string& text);
  // The limits of the network and processor sources: a whole number within
  // its range, else the default.
  std::int64_t networkRate() const;  // KiB/s, 1 … 10,000,000
  std::int64_t busyPercent() const;  // 1 … 100
  // The listed applications' entry ids, read as parseApplicationIds() does.
  std::vector<std::string> whileApps() const;
  void setWhileApps(const std::vector<std::string>& ids);

 private:
  Prefs& store_;
};

// "--schedule TEXT": a text that reads is stored as the schedule and turns
// whileSchedule on; "off" turns it off and keeps the text. A text that does
// not read changes nothing and gives its first bad word.
std::optional<std::string> storeScheduleCommand(AutoStartSettings& settings, std::string_view text);

}  // namespace kr
