#include "linux/tray/dbusmenu.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/log.h"
#include "linux/bus/bus.h"
#include "linux/bus/sd_bus_values.h"
#include "linux/tray/dbusmenu_layout.h"

namespace kr {

namespace {

constexpr const char* kInterface = "com.canonical.dbusmenu";
constexpr std::uint32_t kVersion = 3;

using dbusmenu::Item;
using dbusmenu::Layout;
using dbusmenu::Properties;
using dbusmenu::PropertySet;
using dbusmenu::Shortcut;
using dbusmenu::Value;

// Writes one value wrapped in its variant. Shortcut is what remains after the three get_if tests,
// so a further alternative in Value needs a test of its own here, or std::get throws.
int appendValue(sd_bus_message* m, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value))
    return sd_bus_message_append(m, "v", "s", s->c_str());
  if (const auto* b = std::get_if<bool>(&value))
    return sd_bus_message_append(m, "v", "b", *b ? 1 : 0);
  if (const auto* i = std::get_if<std::int32_t>(&value))
    return sd_bus_message_append(m, "v", "i", *i);
  const Shortcut& shortcut = std::get<Shortcut>(value);
  // An array of key combinations, each an array of strings: {{"Control", "q"}} becomes one inner
  // array with two strings. The containers are opened and closed by hand because the lengths vary.
  int r = sd_bus_message_open_container(m, 'v', "aas");
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "as");
  for (const auto& combination : shortcut) {
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    for (const std::string& key : combination)
      if (r >= 0) r = sd_bus_message_append(m, "s", key.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

const PropertySet kAllProperties = PropertySet().set();

// Writes an item's stored properties as a{sv}, limited to the wanted ones. A property the item
// does not store is left out even when it was asked for; only getProperty falls back to defaults.
int appendProperties(sd_bus_message* m, const Properties& properties, const PropertySet& wanted) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  for (const auto& [name, value] : properties) {
    if (r < 0) break;
    const auto index = dbusmenu::propertyIndex(name);
    if (!index || !wanted.test(*index)) continue;
    r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", name.c_str());
    if (r >= 0) r = appendValue(m, value);
    if (r >= 0) r = sd_bus_message_close_container(m);
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// One item as "(ia{sv}av)"; depth: how many levels of children follow, -1 all.
// `cut` receives the items sent without the children they have.
int appendItem(sd_bus_message* m, const Layout& layout, std::int32_t id, int depth,
               const PropertySet& wanted, std::vector<std::int32_t>& cut) {
  const Item* item = layout.find(id);
  if (!item) return -EINVAL;
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0) r = sd_bus_message_append(m, "i", id);
  if (r >= 0) r = appendProperties(m, item->properties, wanted);
  if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
  if (depth == 0 && !item->children.empty()) cut.push_back(id);  // the caller drops its own
  if (depth != 0) {
    for (const std::int32_t child : item->children) {
      if (r < 0) break;
      r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0) r = appendItem(m, layout, child, depth > 0 ? depth - 1 : -1, wanted, cut);
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(m);
  if (r >= 0) r = sd_bus_message_close_container(m);
  return r;
}

// A host asks for a handful of rows and properties at a time and sends one
// event per click. Calls far beyond that are refused whole, so that no caller
// can make a reply too large for the bus or keep the loop busy for long.
constexpr std::size_t kMaxIdsPerCall = 1024;
// This bounds the names as sent, repeated and unknown ones included, not the distinct properties
// they select.
constexpr std::size_t kMaxNamesPerCall = kMaxIdsPerCall;
constexpr std::size_t kMaxEventsPerGroup = 64;

// sd_bus_error_setf returns a negative errno, so a handler can return this result directly and
// sd-bus sends the filled-in error as the reply.
int tooMany(sd_bus_error* error, const char* what, std::size_t limit) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "more than %zu %s in one call",
                           limit, what);
}

// Reads the "as" of property names that GetLayout and GetGroupProperties
// take, as the set of properties to send: every one for an empty list. Names
// that no row carries select nothing.
int readWanted(sd_bus_message* m, sd_bus_error* error, PropertySet& wanted) {
  int r = sd_bus_message_enter_container(m, 'a', "s");
  if (r < 0) return r;
  std::size_t count = 0;
  PropertySet asked;
  const char* name = nullptr;
  // The read gives 1 for each name, 0 at the end of the array and a negative errno on failure,
  // which is why r is tested again after the loop.
  while ((r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
    if (++count > kMaxNamesPerCall) return tooMany(error, "property names", kMaxNamesPerCall);
    if (const auto index = dbusmenu::propertyIndex(name)) asked.set(*index);
  }
  if (r < 0) return r;
  r = sd_bus_message_exit_container(m);
  if (r < 0) return r;
  // The test is on the count, not on the set: two names that are both unknown give count 2 and an
  // empty set, so the rows go out without properties. Only a truly empty list means all of them.
  wanted = count == 0 ? kAllProperties : asked;
  return 0;
}

int unknownItem(sd_bus_error* error, std::int32_t id) {
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
}

// A click copied out of the layout, so that it stays valid when a handler rebuilds the menu or
// destroys it.
struct Click {
  MenuAction action;
  std::int64_t tag;
};

}  // namespace

struct DbusMenu::Impl {
  sd_bus* bus;
  std::string path;
  std::string iconThemePath;
  Handlers handlers;
  dbusmenu::IdTable ids;
  // The entries the layout was made from: most rebuilds (one each periodic
  // check) find them unchanged, and then the layout needs no making at all.
  std::vector<MenuEntry> entries;
  Layout layout;
  bool built = false;
  std::uint32_t revision = 1;
  // The submenus announced to each host (by unique name) at announcedRevision.
  std::set<std::pair<std::string, std::int32_t>> announced;
  std::uint32_t announcedRevision = 0;
  BusSlot slot;

  std::vector<MenuEntry> build(bool fresh) {
    return handlers.build ? handlers.build(fresh) : std::vector<MenuEntry>{};
  }

  // Gives the handlers a layout to search. It only builds the first time, announces nothing and
  // leaves the revision alone, since no earlier layout exists to differ from.
  void ensureBuilt() {
    if (built) return;
    entries = build(false);
    layout = dbusmenu::layoutOf(entries, ids);
    built = true;
  }

  // Builds anew and announces the difference; true when there was one.
  bool rebuild(bool fresh) {
    std::vector<MenuEntry> nextEntries = build(fresh);
    // Without the test of `built`, a first build that yields no entries would equal the empty
    // initial list and return before a layout was ever made.
    if (built && nextEntries == entries) return false;
    entries = std::move(nextEntries);
    Layout next = dbusmenu::layoutOf(entries, ids);
    if (!built) {  // no host has a copy yet
      layout = std::move(next);
      built = true;
      return false;
    }
    // The comparison needs both layouts, so it has to come before the move that replaces the old
    // one.
    const dbusmenu::Change change = dbusmenu::compare(layout, next);
    layout = std::move(next);
    // A layout change is announced alone, even when properties changed too: the signal names
    // parent 0, the root, so the host fetches the whole tree again and gets the new properties
    // with it.
    if (change.layout) {
      // Raised before the signal so that the signal and later GetLayout replies carry the same
      // number: the first change after the initial build announces 2.
      ++revision;
      // A signal that cannot go out (the bus closed) has no one to tell.
      (void)sd_bus_emit_signal(bus, path.c_str(), kInterface, "LayoutUpdated", "ui", revision,
                               std::int32_t{0});
    } else if (!change.properties.empty()) {
      emitProperties(change.properties);
    }
    return change.any();
  }

  // A host that reads one level at a time (Plasma's) fills a submenu only
  // once it has placed it on the screen, sized for no rows, the first time
  // it opens. Each submenu that a reply to `host` left empty is announced
  // after it as a subtree to fetch, so that the host fills the submenus
  // before they open; hosts that read the whole tree are sent nothing. A
  // host hears of each submenu once per revision, so that one that answers
  // every announcement by reading the root again does not go round forever.
  void announce(const char* host, std::int32_t parent, const std::vector<std::int32_t>& cut) {
    if (announcedRevision != revision) {
      announced.clear();
      announcedRevision = revision;
    }
    for (const std::int32_t id : cut) {
      if (id == parent || !announced.emplace(host ? host : "", id).second) continue;
      // As in rebuild(): a signal that cannot go out has no one to tell.
      (void)sd_bus_emit_signal(bus, path.c_str(), kInterface, "LayoutUpdated", "ui", revision, id);
    }
  }

  // Sends the changed properties of several items in one signal. If any append fails, r stays
  // negative, the message is freed unsent and the host hears nothing of this change.
  void emitProperties(const std::vector<std::pair<std::int32_t, Properties>>& changed) {
    sd_bus_message* raw = nullptr;
    const char* member = "ItemsPropertiesUpdated";
    if (sd_bus_message_new_signal(bus, &raw, path.c_str(), kInterface, member) < 0) return;
    BusMessage m(raw);
    int r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
    for (const auto& [id, properties] : changed) {
      if (r >= 0) r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(raw, "i", id);
      // A signal answers no request, so there is no list of names to filter by.
      if (r >= 0) r = appendProperties(raw, properties, kAllProperties);
      if (r >= 0) r = sd_bus_message_close_container(raw);
    }
    if (r >= 0) r = sd_bus_message_close_container(raw);
    // Values that went back to their defaults are among the updated ones.
    if (r >= 0) r = sd_bus_message_append(raw, "a(ias)", 0);
    if (r >= 0) (void)sd_bus_send(bus, raw, nullptr);  // as for LayoutUpdated
  }

  // Looks up a click; false for an unknown id.
  bool click(std::int32_t id, const std::string& event, std::vector<Click>& clicks) const {
    const Item* item = layout.find(id);
    if (!item) return false;
    // Other events, such as hovering, and clicks on disabled or actionless rows are accepted
    // without queuing anything. The caller still gets true, because the id itself was valid.
    if (event == "clicked" && item->enabled && item->action != MenuAction::none)
      clicks.push_back({item->action, item->tag});
    return true;
  }

  // Runs after the reply went out; the handler may rebuild the menu or even
  // end the application, so nothing of `this` is touched afterwards: the
  // handler is a copy, not a reference into the menu it may destroy.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the copy is the point
  static void run(const std::function<void(MenuAction, std::int64_t)> chosen,
                  const std::vector<Click>& clicks) {
    if (!chosen) return;
    // The list belongs to the calling handler's stack frame, not to the menu, so the loop can go
    // on after an action has destroyed the menu.
    for (const Click& c : clicks) chosen(c.action, c.tag);
  }

  static Impl* self(void* userdata) { return static_cast<Impl*>(userdata); }

  static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::int32_t parent = 0;
    std::int32_t depth = -1;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    PropertySet wanted;
    if (r >= 0) r = readWanted(m, error, wanted);
    if (r < 0) return r;
    s->ensureBuilt();
    if (!s->layout.find(parent)) return unknownItem(error, parent);

    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(m, &raw);
    if (r < 0) return r;
    BusMessage reply(raw);
    r = sd_bus_message_append(raw, "u", s->revision);
    std::vector<std::int32_t> cut;
    if (r >= 0) r = appendItem(raw, s->layout, parent, depth < 0 ? -1 : depth, wanted, cut);
    if (r >= 0) r = sd_bus_send(nullptr, raw, nullptr);
    if (r >= 0) s->announce(sd_bus_message_get_sender(m), parent, cut);
    return r;
  }

  // Returns the properties of several rows in one reply. An empty id list stands for every row in
  // the layout, and ids that are not in the layout are skipped without an error.
  static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::vector<std::int32_t> ids;
    PropertySet wanted;
    int r = readInts(m, ids);
    if (r >= 0) r = readWanted(m, error, wanted);
    if (r < 0) return r;
    // The cap applies to what the caller sent; the ids filled in below for an empty list come
    // after it and are not counted.
    if (ids.size() > kMaxIdsPerCall) return tooMany(error, "ids", kMaxIdsPerCall);
    s->ensureBuilt();
    if (ids.empty())
      for (const auto& [id, item] : s->layout.items) ids.push_back(id);
    // Each row once, in the order first asked for.
    std::vector<std::int32_t> unique;
    unique.reserve(ids.size());
    for (const std::int32_t id : ids)
      if (std::find(unique.begin(), unique.end(), id) == unique.end()) unique.push_back(id);
    ids = std::move(unique);

    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(m, &raw);
    if (r < 0) return r;
    BusMessage reply(raw);
    r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
    for (const std::int32_t id : ids) {
      const Item* item = s->layout.find(id);
      // After a failure r stays negative, so the remaining rounds do nothing and the closing calls
      // and the send are skipped as well.
      if (!item || r < 0) continue;
      r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
      if (r >= 0) r = sd_bus_message_append(raw, "i", id);
      if (r >= 0) r = appendProperties(raw, item->properties, wanted);
      if (r >= 0) r = sd_bus_message_close_container(raw);
    }
    if (r >= 0) r = sd_bus_message_close_container(raw);
    if (r >= 0) r = sd_bus_send(nullptr, raw, nullptr);
    return r;
  }

  static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    s->ensureBuilt();
    const Item* item = s->layout.find(id);
    if (!item) return unknownItem(error, id);
    // The item's own value wins, then the property's default. This lets a host read a property the
    // row does not store; only a name with neither is an error.
    std::optional<Value> value;
    if (const auto it = item->properties.find(std::string_view(name)); it != item->properties.end())
      value = it->second;
    else
      value = dbusmenu::defaultValue(name);
    if (!value)
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu property %s", name);

    sd_bus_message* raw = nullptr;
    r = sd_bus_message_new_method_return(m, &raw);
    if (r < 0) return r;
    BusMessage reply(raw);
    r = appendValue(raw, *value);
    if (r >= 0) r = sd_bus_send(nullptr, raw, nullptr);
    return r;
  }

  static int event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::int32_t id = 0;
    const char* type = nullptr;
    std::uint32_t timestamp = 0;
    int r = sd_bus_message_read(m, "is", &id, &type);
    if (r >= 0) r = sd_bus_message_skip(m, "v");
    if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
    if (r < 0) return r;
    s->ensureBuilt();
    std::vector<Click> clicks;
    if (!s->click(id, type, clicks)) return unknownItem(error, id);
    // A host that does not call AboutToShow tells of the opening so.
    const bool opened = id == 0 && std::string_view(type) == "opened";
    r = sd_bus_reply_method_return(m, "");
    if (opened) {
      s->rebuild(true);
      return r;
    }
    run(s->handlers.chosen, clicks);
    return r;
  }

  // Handles a batch in two passes: all events are read and checked first, then the reply goes out
  // and the clicks run in the order they were sent.
  static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    s->ensureBuilt();
    std::vector<Click> clicks;
    std::vector<std::int32_t> unknown;
    std::size_t count = 0;
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    // r does double duty: 0 ends the loop at the end of the array, and a negative value ends it on
    // a malformed message, which the check after the loop returns.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
      std::int32_t id = 0;
      const char* type = nullptr;
      std::uint32_t timestamp = 0;
      r = sd_bus_message_read(m, "is", &id, &type);
      if (r >= 0) r = sd_bus_message_skip(m, "v");
      if (r >= 0) r = sd_bus_message_read(m, "u", &timestamp);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      if (r < 0) break;
      // The 65th event refuses the whole group. No click has run by then, so the caller never gets
      // half of its batch carried out.
      if (++count > kMaxEventsPerGroup) return tooMany(error, "events", kMaxEventsPerGroup);
      if (!s->click(id, type, clicks)) unknown.push_back(id);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r < 0) return r;
    // Only a group without a single valid id is an error. With three events and one unknown id,
    // the other two are processed and the reply lists the unknown one; an empty group gets an
    // empty list.
    if (count > 0 && unknown.size() == count)
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu items");

    r = replyInts(m, {&unknown});
    run(s->handlers.chosen, clicks);
    return r;
  }

  // Opening the whole menu reads the state afresh; a submenu takes the last
  // reading (its texts may still have moved on, the remaining time say).
  static int aboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::int32_t id = 0;
    const int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    // Id 0 is the root and needs no lookup. Any other id is checked against the layout as it was
    // before the rebuild below.
    if (id != 0) {
      s->ensureBuilt();
      if (!s->layout.find(id)) return unknownItem(error, id);
    }
    // The rebuild may send its signal before this reply. On the very first opening it returns
    // false, as no host can hold an older copy, so the answer is that no update is needed.
    const bool changed = s->rebuild(id == 0);
    return sd_bus_reply_method_return(m, "b", changed ? 1 : 0);
  }

  static int aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    Impl* s = self(userdata);
    std::vector<std::int32_t> ids;
    const int r = readInts(m, ids);
    if (r < 0) return r;
    if (ids.size() > kMaxIdsPerCall) return tooMany(error, "ids", kMaxIdsPerCall);
    s->ensureBuilt();
    std::vector<std::int32_t> known;
    std::vector<std::int32_t> unknown;
    // The conditional picks one of the two vectors by reference, so each id lands in exactly one
    // of them and keeps its order.
    for (const std::int32_t id : ids) (s->layout.find(id) ? known : unknown).push_back(id);
    const bool fresh = std::find(known.begin(), known.end(), 0) != known.end();
    std::vector<std::int32_t> updates;
    // One rebuild serves the whole group, fresh if the root is among the ids. It does not tell
    // which submenu changed, so any difference marks all known ids: for {0, 7, 99} with 99
    // unknown, the reply is {0, 7} and {99}.
    if (!known.empty() && s->rebuild(fresh)) updates = known;
    return replyInts(m, {&updates, &unknown});
  }

  // For this and the other property getters sd-bus has already opened the variant in the reply, so
  // they append the bare value in the type the vtable declares.
  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "u", kVersion);
  }
  static int textDirection(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                           void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "ltr");
  }
  static int status(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "s", "normal");
  }
  static int themePath(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                       void* userdata, sd_bus_error*) {
    const Impl* s = self(userdata);
    if (s->iconThemePath.empty()) return sd_bus_message_append(reply, "as", 0);
    return sd_bus_message_append(reply, "as", 1, s->iconThemePath.c_str());
  }

  static const sd_bus_vtable vtable[];
};

// Ties the bus names to the functions above. Each signature must match what its handler reads and
// appends, and the parameter names must match it in number. sd-bus keeps using the table while the
// object is exported, which its static storage allows.
const sd_bus_vtable DbusMenu::Impl::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", &Impl::version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", &Impl::textDirection, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", &Impl::status, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", &Impl::themePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD_WITH_NAMES(
        "GetLayout", "iias",
        SD_BUS_PARAM(parentId) SD_BUS_PARAM(recursionDepth) SD_BUS_PARAM(propertyNames),
        "u(ia{sv}av)", SD_BUS_PARAM(revision) SD_BUS_PARAM(layout), &Impl::getLayout, 0),
    SD_BUS_METHOD_WITH_NAMES("GetGroupProperties", "aias",
                             SD_BUS_PARAM(ids) SD_BUS_PARAM(propertyNames), "a(ia{sv})",
                             SD_BUS_PARAM(properties), &Impl::getGroupProperties, 0),
    SD_BUS_METHOD_WITH_NAMES("GetProperty", "is", SD_BUS_PARAM(id) SD_BUS_PARAM(name), "v",
                             SD_BUS_PARAM(value), &Impl::getProperty, 0),
    SD_BUS_METHOD_WITH_NAMES("Event", "isvu",
                             SD_BUS_PARAM(id) SD_BUS_PARAM(eventId) SD_BUS_PARAM(data)
                                 SD_BUS_PARAM(timestamp),
                             "", "", &Impl::event, 0),
    SD_BUS_METHOD_WITH_NAMES("EventGroup", "a(isvu)", SD_BUS_PARAM(events), "ai",
                             SD_BUS_PARAM(idErrors), &Impl::eventGroup, 0),
    SD_BUS_METHOD_WITH_NAMES("AboutToShow", "i", SD_BUS_PARAM(id), "b", SD_BUS_PARAM(needUpdate),
                             &Impl::aboutToShow, 0),
    SD_BUS_METHOD_WITH_NAMES("AboutToShowGroup", "ai", SD_BUS_PARAM(ids), "aiai",
                             SD_BUS_PARAM(updatesNeeded) SD_BUS_PARAM(idErrors),
                             &Impl::aboutToShowGroup, 0),
    SD_BUS_SIGNAL_WITH_NAMES("ItemsPropertiesUpdated", "a(ia{sv})a(ias)",
                             SD_BUS_PARAM(updatedProps) SD_BUS_PARAM(removedProps), 0),
    SD_BUS_SIGNAL_WITH_NAMES("LayoutUpdated", "ui", SD_BUS_PARAM(revision) SD_BUS_PARAM(parent), 0),
    SD_BUS_SIGNAL_WITH_NAMES("ItemActivationRequested", "iu",
                             SD_BUS_PARAM(id) SD_BUS_PARAM(timestamp), 0),
    SD_BUS_VTABLE_END,
};

void DbusMenu::setIconThemePath(std::string iconThemePath) {
  impl_->iconThemePath = std::move(iconThemePath);
}

// Fills in all of Impl before registering it, since the callbacks read these members. When the
// export fails, the menu object still exists but no host can reach it.
DbusMenu::DbusMenu(sd_bus* bus, std::string path, std::string iconThemePath, Handlers handlers)
    : impl_(std::make_unique<Impl>()) {
  impl_->bus = bus;
  impl_->path = std::move(path);
  impl_->iconThemePath = std::move(iconThemePath);
  impl_->handlers = std::move(handlers);
  // Without a bus no host can ask for anything, so the layout is never built, refresh() does
  // nothing, and path() and revision() still answer.
  if (!bus) return;
  sd_bus_slot* slot = nullptr;
  if (const int r = sd_bus_add_object_vtable(bus, &slot, impl_->path.c_str(), kInterface,
                                             Impl::vtable, impl_.get());
      r < 0)
    log::warning(r, "cannot export the menu");
  else
    impl_->slot.reset(slot);
}

// Defined here because unique_ptr can only delete Impl where the type is complete.
DbusMenu::~DbusMenu() = default;

// Before a host has asked for the menu there is no copy to bring up to date, so the build handler
// is not even called. Later calls signal only if the entries differ.
void DbusMenu::refresh() {
  if (impl_->built) impl_->rebuild(false);
}

const std::string& DbusMenu::path() const { return impl_->path; }

std::uint32_t DbusMenu::revision() const { return impl_->revision; }

}  // namespace kr
