/*
 * Turns a tree of menu entries into numbered items with property maps, and works out what differs
 * between two such builds. layoutOf stores the root as item 0, then a Builder walks the entries
 * depth first: each row gets a key made of its parent's key and its own role, and the IdTable
 * turns that key into a number. Ids match across builds only if the caller passes the same IdTable
 * each time. compare relies on this, as it pairs the rows of two layouts by id.
 */
#include "linux/tray/dbusmenu_layout.h"

#include <set>

#include "artwork/status_glyph.h"

namespace kr::dbusmenu {

namespace {

struct SymbolIcon {
  std::string_view symbol;
  std::string_view icon;
};

// Symbolic names, so that hosts tint the rows like the status glyph; where
// freedesktop's icon names have none for a role, our own glyph.
constexpr SymbolIcon kSymbolIcons[] = {
    {"play.circle", "media-playback-start-symbolic"},
    {"stop.circle", "media-playback-stop-symbolic"},
    {"timer", "kavunaruro-timer-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"display", "video-display-symbolic"},
    {"exclamationmark.triangle", "dialog-warning-symbolic"},
    {"gearshape", "preferences-system-symbolic"},
    {"chart.bar", "kavunaruro-chart-symbolic"},
    {"xmark.circle", "application-exit-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
};

// How dbusmenu names each modifier of a key equivalent, in the order it
// lists them. Command is the Super key, as the global hot key grabs it.
struct ModifierName {
  bool KeyEquivalent::*held;
  std::string_view name;
};

constexpr ModifierName kModifierNames[] = {
    {&KeyEquivalent::control, "Control"},
    {&KeyEquivalent::option, "Alt"},
    {&KeyEquivalent::command, "Super"},
};

// Command+Q becomes {"Control", "Q"}, while Command+Option+Q keeps its Super key and becomes
// {"Alt", "Super", "Q"}. The key is a copy, so the swap leaves the menu entry untouched.
Shortcut shortcutOf(KeyEquivalent key) {
  // Command alone is the platform's usual menu modifier, which Linux desktops
  // put on Control (Control+Q quits).
  if (key.command && !key.control && !key.option) {
    key.command = false;
    key.control = true;
  }
  std::vector<std::string> combination;
  for (const ModifierName& m : kModifierNames)
    if (key.*m.held) combination.emplace_back(m.name);
  combination.push_back(key.key);
  return {combination};
}

// A property left out means its default, and compare reads a missing name that way. A separator
// returns early, so its title, icon and toggle marks are ignored.
Properties propertiesOf(const MenuEntry& e) {
  Properties p;
  if (e.separator) {
    p.emplace("type", std::string("separator"));
    return p;
  }
  if (!e.title.empty()) p.emplace("label", escapedLabel(e.title));
  if (!e.enabled) p.emplace("enabled", false);
  if (std::string icon = iconName(e); !icon.empty()) p.emplace("icon-name", std::move(icon));
  if (e.checkable || e.radio) {
    p.emplace("toggle-type", std::string(e.radio ? "radio" : "checkmark"));
    // Sent even when off: some hosts draw no box for a toggle without a state.
    p.emplace("toggle-state", std::int32_t{e.on ? 1 : 0});
  }
  if (e.key) p.emplace("shortcut", shortcutOf(*e.key));
  if (!e.submenu.empty()) p.emplace("children-display", std::string("submenu"));
  return p;
}

// What identifies a row among its siblings, independent of its index where
// possible: its action and tag, else its image, else its place.
std::string siblingKey(const MenuEntry& e, std::size_t index, const std::string& previous) {
  // A separator is named after the row before it, so it keeps its id when rows further up come or
  // go. One that opens a menu gets "-^".
  if (e.separator) return "-" + previous;
  if (e.action != MenuAction::none)
    return "a" + std::to_string(static_cast<int>(e.action)) + ":" + std::to_string(e.tag);
  if (!e.symbol.empty()) return "s" + e.symbol;
  if (e.lookImage) return "look";
  return "#" + std::to_string(index);
}

class Builder {
 public:
  Builder(Layout& layout, IdTable& ids) : layout_(layout), ids_(ids) {}

  void add(std::int32_t parent, const std::string& parentKey,
           const std::vector<MenuEntry>& entries) {
    std::string previous = "^";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const MenuEntry& e = entries[i];
      const std::string local = siblingKey(e, i, previous);
      previous = local;
      std::string key = parentKey;
      key += '/';
      key += local;
      while (!used_.insert(key).second) key += "'";

      const std::int32_t id = ids_.idFor(key);
      Item item;
      item.properties = propertiesOf(e);
      item.action = e.separator ? MenuAction::none : e.action;
      item.tag = e.tag;
      item.enabled = !e.separator && e.enabled;
      // Appending here keeps the menu's order in children, which is how compare notices a move.
      layout_.items[parent].children.push_back(id);
      // The item must be stored before the recursion, which appends to its children; storing it
      // afterwards would wipe them.
      layout_.items[id] = std::move(item);
      if (!e.submenu.empty()) add(id, key, e.submenu);
    }
  }

 private:
  Layout& layout_;
  IdTable& ids_;
  // Full keys taken in this build. A second sibling with key "/a3:0" becomes "/a3:0'", and its
  // submenu builds on that longer key, so twins never share an id.
  std::set<std::string> used_;
};

}  // namespace

const Item* Layout::find(std::int32_t id) const {
  const auto it = items.find(id);
  return it == items.end() ? nullptr : &it->second;
}

// Entries are never removed, so a row that disappears and later returns gets its old number.
// Numbers start at 1, as 0 is the root.
std::int32_t IdTable::idFor(const std::string& key) {
  const auto [it, added] = ids_.try_emplace(key, next_);
  if (added) ++next_;
  return it->second;
}

Layout layoutOf(const std::vector<MenuEntry>& menu, IdTable& ids) {
  Layout layout;
  Item root;
  root.properties.emplace("children-display", std::string("submenu"));
  layout.items[0] = std::move(root);
  Builder(layout, ids).add(0, "", menu);
  return layout;
}

std::string iconName(const MenuEntry& entry) {
  // A look wins over a symbol. A symbol missing from the table yields an empty name, and the row
  // then carries no icon-name.
  if (entry.lookImage) return AppIcon::symbolicIconName(*entry.lookImage);
  for (const SymbolIcon& s : kSymbolIcons)
    if (s.symbol == entry.symbol) return std::string(s.icon);
  return {};
}

std::string escapedLabel(std::string_view title) {
  std::string label;
  label.reserve(title.size());
  for (const char c : title) {
    if (c == '_') label += '_';
    label += c;
  }
  return label;
}

std::optional<Value> defaultValue(std::string_view property) {
  if (property == "type") return Value(std::string("standard"));
  if (property == "label" || property == "icon-name" || property == "toggle-type" ||
      property == "children-display" || property == "disposition")
    return Value(std::string());
  if (property == "enabled" || property == "visible") return Value(true);
  if (property == "toggle-state") return Value(std::int32_t{-1});
  if (property == "shortcut") return Value(Shortcut{});
  return std::nullopt;
}

std::optional<std::size_t> propertyIndex(std::string_view name) {
  for (std::size_t i = 0; i < kPropertyNames.size(); ++i)
    if (kPropertyNames[i] == name) return i;
  return std::nullopt;
}

Change compare(const Layout& before, const Layout& after) {
  Change change;
  // Equal sizes let the loop below test only one iterator for the end.
  if (before.items.size() != after.items.size()) {
    change.layout = true;
    return change;
  }
  // Both maps are sorted by id, so walking them in step meets differing ids as soon as a row was
  // swapped for another.
  for (auto b = before.items.begin(), a = after.items.begin(); a != after.items.end(); ++a, ++b) {
    if (b->first != a->first || b->second.children != a->second.children) {
      change.layout = true;
      // Changes gathered from earlier rows are dropped, since hosts fetch the whole tree again.
      change.properties.clear();
      return change;
    }
    if (b->second.properties == a->second.properties) continue;
    Properties changed;
    for (const auto& [name, value] : a->second.properties) {
      const auto old = b->second.properties.find(name);
      if (old == b->second.properties.end() || old->second != value) changed.emplace(name, value);
    }
    // A row going from disabled to enabled loses its "enabled" entry, so true is sent from the
    // defaults; otherwise the host would keep showing it disabled.
    for (const auto& [name, value] : b->second.properties) {
      if (a->second.properties.contains(name)) continue;
      if (std::optional<Value> fallback = defaultValue(name)) changed.emplace(name, *fallback);
    }
    change.properties.emplace_back(a->first, std::move(changed));
  }
  return change;
}

}  // namespace kr::dbusmenu
