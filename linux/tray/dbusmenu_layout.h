#pragma once

// The status menu as a dbusmenu host sees it: numbered items with property
// maps, and what changed from one build to the next.

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/menu.h"

namespace kr::dbusmenu {

using Shortcut = std::vector<std::vector<std::string>>;  // D-Bus "aas"
using Value = std::variant<std::string, bool, std::int32_t, Shortcut>;
using Properties = std::map<std::string, Value, std::less<>>;

struct Item {
  Properties properties;  // only values that differ from the defaults
  std::vector<std::int32_t> children;
  MenuAction action = MenuAction::none;
  std::int64_t tag = 0;
  bool enabled = true;
};

// Item 0 is the root; every other item hangs below it.
struct Layout {
  std::map<std::int32_t, Item> items;

  const Item* find(std::int32_t id) const;
};

// Hosts keep per-item state (an open submenu, the hovered row), so a row keeps
// its id across rebuilds while its place in the tree and its role stay the
// same, even when rows before it come and go.
class IdTable {
 public:
  std::int32_t idFor(const std::string& key);

 private:
  std::unordered_map<std::string, std::int32_t> ids_;
  std::int32_t next_ = 1;
};

Layout layoutOf(const std::vector<MenuEntry>& menu, IdTable& ids);

// The freedesktop icon name for a row's image: the look's symbolic glyph, or
// the themed icon that stands in for a system symbol; empty for none.
std::string iconName(const MenuEntry& entry);

// "_" marks the mnemonic in a dbusmenu label; a literal one is doubled.
std::string escapedLabel(std::string_view title);

// The value a host assumes for a property that is not sent.
std::optional<Value> defaultValue(std::string_view property);

// Every property that a row can carry (those with a default above). A
// caller's list of names becomes a set over this table once, so that rows
// are filtered without searching that list for each of their properties.
inline constexpr std::array<std::string_view, 10> kPropertyNames = {
    "type",        "label",        "enabled",  "visible",          "icon-name",
    "toggle-type", "toggle-state", "shortcut", "children-display", "disposition"};
using PropertySet = std::bitset<kPropertyNames.size()>;

// The property's place in kPropertyNames; nullopt for a name no row carries.
std::optional<std::size_t> propertyIndex(std::string_view name);

struct Change {
  bool layout = false;  // items added, removed or moved: hosts fetch the tree again
  // Otherwise the items whose properties changed, with every changed value;
  // a property that went back to its default is sent with that default.
  std::vector<std::pair<std::int32_t, Properties>> properties;

  bool any() const { return layout || !properties.empty(); }
};
Change compare(const Layout& before, const Layout& after);

}  // namespace kr::dbusmenu
