#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "app/menu.h"

namespace kr {

// Exports a tree of menu entries over com.canonical.dbusmenu at one object
// path. The tree is built on demand: not before a host first asks for it, and
// afresh when a host is about to show the menu (AboutToShow of the root, or
// the root's "opened" event).
class DbusMenu {
 public:
  struct Handlers {
    // The entries to show. fresh: a host is about to show the menu.
    std::function<std::vector<MenuEntry>(bool fresh)> build;
    // A host reported a click on an enabled row that has an action.
    std::function<void(MenuAction action, std::int64_t tag)> chosen;
  };

  DbusMenu(sd_bus* bus, std::string path, std::string iconThemePath, Handlers handlers);
  // As at construction; the property announces no change.
  void setIconThemePath(std::string iconThemePath);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Rebuilds from build(false) and tells hosts what changed: LayoutUpdated
  // when rows came, went or moved, ItemsPropertiesUpdated when only their
  // texts, marks or icons did, nothing otherwise. Nothing happens before a
  // host has asked for the menu.
  void refresh();

  const std::string& path() const;
  // The revision that GetLayout reports and LayoutUpdated announces.
  std::uint32_t revision() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kr
