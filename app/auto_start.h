#pragma once

#include <string>
#include <vector>

#include "engine/prefs.h"

namespace kr {

// The settings that start sessions by themselves, kept in the application's
// store beside the engine's and read at every use, so that an edit of the
// file by hand is taken up at the next read.
class AutoStartSettings {
 public:
  // Registers the defaults: every source off, no application listed.
  explicit AutoStartSettings(Prefs& store);

  bool whilePower() const;
  void setWhilePower(bool on);
  bool whileFullscreen() const;
  void setWhileFullscreen(bool on);
  bool whileMedia() const;
  void setWhileMedia(bool on);
  // The listed applications' entry ids, read as parseApplicationIds() does.
  std::vector<std::string> whileApps() const;
  void setWhileApps(const std::vector<std::string>& ids);

 private:
  Prefs& store_;
};

}  // namespace kr
