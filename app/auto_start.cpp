/*
 * Gives each automatic-start setting a typed getter and setter over one key of the shared store,
 * with no copy held here. The application list is a single string there, split and joined by the
 * functions of applications.h.
 */
#include "app/auto_start.h"

#include <string_view>

#include "app/applications.h"

namespace kr {
namespace {

// These names are what the store saves under: after a rename, a value saved under the old name
// would no longer be read.
constexpr std::string_view kWhilePower = "whilePower";
constexpr std::string_view kWhileFullscreen = "whileFullscreen";
constexpr std::string_view kWhileMedia = "whileMedia";
constexpr std::string_view kWhileApps = "whileApps";

}  // namespace

AutoStartSettings::AutoStartSettings(Prefs& store) : store_(store) {
  store_.registerDefaults({
      {std::string(kWhilePower), false},
      {std::string(kWhileFullscreen), false},
      {std::string(kWhileMedia), false},
      {std::string(kWhileApps), std::string()},
  });
}

bool AutoStartSettings::whilePower() const { return store_.boolForKey(kWhilePower); }
void AutoStartSettings::setWhilePower(bool on) { store_.setBool(kWhilePower, on); }
bool AutoStartSettings::whileFullscreen() const { return store_.boolForKey(kWhileFullscreen); }
void AutoStartSettings::setWhileFullscreen(bool on) { store_.setBool(kWhileFullscreen, on); }
bool AutoStartSettings::whileMedia() const { return store_.boolForKey(kWhileMedia); }
void AutoStartSettings::setWhileMedia(bool on) { store_.setBool(kWhileMedia, on); }

std::vector<std::string> AutoStartSettings::whileApps() const {
  return parseApplicationIds(store_.stringForKey(kWhileApps));
}

// Replaces the whole list, so a caller changing one id reads the list first, as
// TrayController::toggleApplication does.
void AutoStartSettings::setWhileApps(const std::vector<std::string>& ids) {
  store_.setString(kWhileApps, joinApplicationIds(ids));
}

}  // namespace kr
