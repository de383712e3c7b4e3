#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

#include "app/menu.h"
#include "artwork/painting.h"
#include "engine/enums.h"
#include "linux/tray/sni_registration.h"

namespace kr {

// The tray icon: a StatusNotifierItem with its menu exported over dbusmenu.
class StatusItem {
 public:
  struct Handlers {
    // Activate and SecondaryActivate: the instant toggle.
    std::function<void()> activate;
    // The state the menu shows. fresh is true when the host is about to show
    // the menu (rivals and the login item are read anew), false for a rebuild
    // after a state change (the last reading serves).
    std::function<MenuState(bool fresh)> state;
    // A row was chosen.
    std::function<void(MenuAction action, std::int64_t tag)> chosen;
  };

  // Exports the item on `bus` (attached to the caller's event loop) and
  // registers it with the watcher at once, again whenever the watcher
  // (re)appears. iconThemePath: where the symbolic glyphs are installed.
  // `painting` draws the bitmaps; without it (null) the item offers none.
  // `registration`, when given, was sent earlier on the same bus: the
  // watcher's first call is answered once the loop runs, by which time the
  // item is exported.
  StatusItem(sd_bus* bus, std::string iconThemePath, const AppIcon::Painting* painting,
             Handlers handlers, std::unique_ptr<SniRegistration> registration = nullptr);
  ~StatusItem();
  StatusItem(const StatusItem&) = delete;
  StatusItem& operator=(const StatusItem&) = delete;

  // Where the glyphs are installed, when that was not known at construction.
  // The property announces no change: set it before the loop answers a
  // host's first call.
  void setIconThemePath(std::string iconThemePath);
  // Shows the glyph of `look` and the tooltip; signals go out only for what changed.
  void show(Look look, const std::string& tooltip);
  // The state the menu shows may have changed: rebuild it and announce the
  // layout only when it really differs.
  void refreshMenu();
  // Whether the watcher accepted the registration.
  bool registered() const;
  // As SniRegistration::whenNoWatcher.
  void whenNoTray(sd_event* loop, std::uint64_t usec, std::function<void()> missing);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
