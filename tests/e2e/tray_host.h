/*
 * Drives a tray item over D-Bus from the host's side, with blocking calls and 20 ms polling.
 * findItem has to succeed first: it fills in the service name, item path and menu path that the
 * later property reads and menu calls are sent to. layout turns the GetLayout reply into a MenuRow
 * tree through readRow; click takes a fresh tree, follows the labels and sends the id it finds. A
 * failed call shows as a fallback value such as false, -1, an empty string or nullopt, not as an
 * exception.
 */
#pragma once

// TrayHost: the test's stand-in for a panel's tray host. It finds the item
// through the StatusNotifierWatcher, reads the item's properties and the
// whole dbusmenu layout, and clicks rows through Event as a host does.
//
//   kr::test::TrayHost host(bus);            // a connection of the test's own
//   host.findItem(owner, timeout);           // the watcher lists the item of `owner`
//   host.tooltipTitle();                     // ToolTip's title
//   auto menu = host.layout();               // AboutToShow(0), then GetLayout(0, -1, [])
//   menu->at({"設定", "起動時に開始"});         // a row by the labels on its way
//   host.click({"設定", "起動時に開始"});       // Event(id, "clicked", 0, 0)

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr::test {

// One row of the menu with its submenu below it. readRow overwrites only the properties that the
// reply carries, so the initial values here stand for whatever the service left out: enabled,
// visible, and no toggle state (-1).
struct MenuRow {
  std::int32_t id = 0;
  std::string label;
  std::string type;  // "separator" or empty
  bool enabled = true;
  bool visible = true;
  std::string toggleType;
  std::int32_t toggleState = -1;
  std::string iconName;
  std::string childrenDisplay;
  // One inner list for each string array in the property, in the order sent.
  std::vector<std::vector<std::string>> shortcut;
  std::vector<MenuRow> children;

  // The direct child whose label is `l` (or begins with it, for a prefix
  // ending in '*'); null when none.
  const MenuRow* child(std::string_view l) const {
    // "Stop*" matches "Stop now"; without the star the whole label has to be equal. A lone "*"
    // leaves an empty prefix, which matches the first child whatever its label. Of several matches
    // the first wins, and hidden rows count too.
    const bool prefix = !l.empty() && l.back() == '*';
    if (prefix) l.remove_suffix(1);
    for (const MenuRow& c : children)
      if (prefix ? std::string_view(c.label).starts_with(l) : c.label == l) return &c;
    return nullptr;
  }
  const MenuRow* at(std::initializer_list<std::string_view> path) const {
    // An empty path gives this row itself. The result points into the tree it was called on, so it
    // holds only while that tree lives and its children stay unchanged.
    const MenuRow* row = this;
    for (std::string_view l : path)
      if (!(row = row->child(l))) return nullptr;
    return row;
  }
  // Labels of the visible children, separators as "-".
  std::vector<std::string> labels() const {
    // Hidden rows are left out here, although child() and at() still find them.
    std::vector<std::string> out;
    for (const MenuRow& c : children)
      if (c.visible) out.push_back(c.type == "separator" ? "-" : c.label);
    return out;
  }
};

class TrayHost {
 public:
  // The connection is borrowed: no reference is taken or dropped here, so it has to outlive the
  // host.
  explicit TrayHost(sd_bus* bus) : bus_(bus) {}

  // Waits until the watcher lists an item of the connection `owner` (a
  // unique name) and remembers it.
  bool findItem(const std::string& owner, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop looks once even with a timeout of zero. The deadline is tested only after a round
    // and its sleep, so a slow call can carry the wait past it.
    do {
      for (const std::string& entry : registeredItems()) {
        // An entry is a bus name with or without an object path. ":1.42/a/b" gives ":1.42" and
        // "/a/b"; a bare ":1.42" has no slash, so substr(0, npos) keeps it whole and the path
        // falls back to the default.
        const auto slash = entry.find('/');
        service_ = entry.substr(0, slash);
        path_ = slash == std::string::npos ? "/StatusNotifierItem" : entry.substr(slash);
        // The entry may carry a well-known name, so its owner is compared, not its text. service_
        // and path_ are set before the match because objectProperty reads through them; they are
        // meaningful only once this method has returned true.
        if (nameOwner(bus_, service_.c_str()) != owner) continue;
        menuPath_ = objectProperty("Menu");
        // A matching item whose Menu cannot be read yet does not count and the polling goes on,
        // since layout and clickId need that path.
        if (!menuPath_.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }

  const std::string& service() const { return service_; }

  // An empty list means either that nothing is registered or that the read failed; findItem looks
  // again in both cases.
  std::vector<std::string> registeredItems() {
    std::vector<std::string> out;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                            error.get(), &reply, "as") < 0)
      return out;
    BusMessage owned(reply);
    if (sd_bus_message_enter_container(reply, 'a', "s") < 0) return out;
    // The pointer leads into the reply, so each string is copied at once. The read gives 0 at the
    // end of the array and a negative value on an error; both end the loop with what was read so
    // far.
    const char* s = nullptr;
    while (sd_bus_message_read_basic(reply, 's', &s) > 0) out.emplace_back(s);
    return out;
  }

  // The result is empty both for an empty property and for a failed read, so it cannot tell the
  // two apart.
  std::string stringProperty(const char* name) {
    BusError error;
    // sd-bus allocates this string and leaves it to the caller, hence the free once the copy is
    // made.
    char* value = nullptr;
    if (sd_bus_get_property_string(bus_, service_.c_str(), path_.c_str(),
                                   "org.kde.StatusNotifierItem", name, error.get(), &value) < 0)
      return {};
    std::string out(value);
    std::free(value);
    return out;
  }

  // How many bitmaps IconPixmap offers; -1 when it cannot be read.
  int pixmapCount() {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_, service_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem",
                            "IconPixmap", error.get(), &reply, "a(iiay)") < 0)
      return -1;
    BusMessage owned(reply);
    if (sd_bus_message_enter_container(reply, 'a', "(iiay)") < 0) return -1;
    // Skipping steps over a whole bitmap without touching its bytes and gives 0 at the end of the
    // array. A readable but empty list thus counts as 0, apart from the -1 of a failed read.
    int count = 0;
    while (sd_bus_message_skip(reply, "(iiay)") > 0) ++count;
    return count;
  }

  // Object paths have the D-Bus type "o", which sd_bus_get_property_string does not read because
  // it expects "s"; hence a reader of its own.
  std::string objectProperty(const char* name) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_, service_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem",
                            name, error.get(), &reply, "o") < 0)
      return {};
    BusMessage owned(reply);
    const char* path = nullptr;
    if (sd_bus_message_read(reply, "o", &path) < 0 || !path) return {};
    return path;
  }

  // ToolTip: (icon name, pixmaps, title, text); the title.
  std::string tooltipTitle() {
    // The bracketed fallbacks keep a missing or misshapen tooltip apart from an empty title, and
    // they name the cause when a comparison fails.
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_, service_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem",
                            "ToolTip", error.get(), &reply, "(sa(iiay)ss)") < 0)
      return "(no tooltip)";
    BusMessage owned(reply);
    // The fields can only be read in order, so the icon name and the bitmaps have to be passed
    // before the title is reached.
    const char* icon = nullptr;
    const char* title = nullptr;
    if (sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") < 0 ||
        sd_bus_message_read(reply, "s", &icon) < 0 || sd_bus_message_skip(reply, "a(iiay)") < 0 ||
        sd_bus_message_read(reply, "s", &title) < 0 || !title)
      return "(unreadable tooltip)";
    return title;
  }

  // Waits until the tooltip's title satisfies pred; the last title read.
  template <typename Pred>
  std::string waitForTooltip(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string title;
    for (;;) {
      title = tooltipTitle();
      // pred is tried before the clock, so it runs at least once. The title comes back on a
      // timeout as well, so the caller has to check it; pred may also be given one of the
      // bracketed fallbacks.
      if (pred(title) || std::chrono::steady_clock::now() >= deadline) return title;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // The whole menu as a host sees it when it opens it.
  std::optional<MenuRow> layout(bool aboutToShow = true) {
    if (aboutToShow) {
      BusError error;
      sd_bus_message* reply = nullptr;
      // The outcome is ignored, so GetLayout is asked even when this call fails. reply then stays
      // null, which sd_bus_message_unref accepts.
      sd_bus_call_method(bus_, service_.c_str(), menuPath_.c_str(), "com.canonical.dbusmenu",
                         "AboutToShow", error.get(), &reply, "i", 0);
      sd_bus_message_unref(reply);
    }
    BusError error;
    sd_bus_message* reply = nullptr;
    // Parent 0 is the root and depth -1 asks for all levels. The last 0 is the length of the
    // property name array; an empty array asks for every property.
    if (sd_bus_call_method(bus_, service_.c_str(), menuPath_.c_str(), "com.canonical.dbusmenu",
                           "GetLayout", error.get(), &reply, "iias", 0, -1, 0) < 0)
      return std::nullopt;
    BusMessage owned(reply);
    // Read only to move past it to the row that follows.
    std::uint32_t revision = 0;
    if (sd_bus_message_read(reply, "u", &revision) < 0) return std::nullopt;
    MenuRow root;
    if (readRow(reply, root) < 0) return std::nullopt;
    return root;
  }

  bool clickId(std::int32_t id) {
    BusError error;
    sd_bus_message* reply = nullptr;
    // The "v" takes a signature and then a value, here "i" and 0; the final 0u is the timestamp.
    // True means that the call was answered without an error, not that the row's action has
    // finished.
    const int r =
        sd_bus_call_method(bus_, service_.c_str(), menuPath_.c_str(), "com.canonical.dbusmenu",
                           "Event", error.get(), &reply, "isvu", id, "clicked", "i", 0, 0u);
    sd_bus_message_unref(reply);
    return r >= 0;
  }

  // Opens the menu (AboutToShow, GetLayout) and clicks the row at path.
  bool click(std::initializer_list<std::string_view> path) {
    // The menu is read anew for each click so that the id comes from the current layout. Neither
    // enabled nor visible is looked at, so a test that cares has to check them itself.
    const std::optional<MenuRow> menu = layout();
    if (!menu) return false;
    const MenuRow* row = menu->at(path);
    return row && clickId(row->id);
  }

  // Activate or SecondaryActivate at (0, 0).
  bool activate(const char* method = "Activate") {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r =
        sd_bus_call_method(bus_, service_.c_str(), path_.c_str(), "org.kde.StatusNotifierItem",
                           method, error.get(), &reply, "ii", 0, 0);
    sd_bus_message_unref(reply);
    return r >= 0;
  }

 private:
  // (ia{sv}av)
  static int readRow(sd_bus_message* m, MenuRow& row) {
    // Reads the row at the message's cursor and leaves the cursor behind it. On a negative result
    // the cursor may stand inside a container and the row be half filled, so layout then gives up
    // the whole tree.
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r < 0) return r;
    if ((r = sd_bus_message_read(m, "i", &row.id)) < 0) return r;
    if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
    // Entering gives a positive value for another entry, 0 at the end of the array and a negative
    // value on an error. That is why r is tested again after the loop.
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* key = nullptr;
      if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
      const char* contents = nullptr;
      // The signature inside the variant is needed both to enter it and to choose the branch
      // below.
      if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
      const std::string_view k(key), type(contents ? contents : "");
      if ((r = sd_bus_message_enter_container(m, 'v', contents)) < 0) return r;
      // The type is tested before the key, so a "label" sent as "i" is read and dropped, not
      // reported. Each branch has to consume the value, because sd-bus refuses to leave a
      // container that still holds unread data.
      if (type == "s") {
        const char* s = nullptr;
        if ((r = sd_bus_message_read(m, "s", &s)) < 0) return r;
        if (k == "label")
          row.label = s;
        else if (k == "type")
          row.type = s;
        else if (k == "toggle-type")
          row.toggleType = s;
        else if (k == "icon-name")
          row.iconName = s;
        else if (k == "children-display")
          row.childrenDisplay = s;
      } else if (type == "b") {
        // sd-bus writes a "b" through a pointer to int, so a bool would be too small to receive
        // it.
        int b = 0;
        if ((r = sd_bus_message_read(m, "b", &b)) < 0) return r;
        if (k == "enabled")
          row.enabled = b;
        else if (k == "visible")
          row.visible = b;
      } else if (type == "i") {
        std::int32_t i = 0;
        if ((r = sd_bus_message_read(m, "i", &i)) < 0) return r;
        if (k == "toggle-state") row.toggleState = i;
      } else if (type == "aas" && k == "shortcut") {
        if ((r = sd_bus_message_enter_container(m, 'a', "as")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'a', "s")) > 0) {
          std::vector<std::string> keys;
          const char* s = nullptr;
          while ((r = sd_bus_message_read_basic(m, 's', &s)) > 0) keys.emplace_back(s);
          if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
          row.shortcut.push_back(std::move(keys));
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;
      } else {
        // A value of another type is passed over whole, whatever its key.
        if ((r = sd_bus_message_skip(m, contents)) < 0) return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // v
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // e
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;  // a{sv}
    if ((r = sd_bus_message_enter_container(m, 'a', "v")) < 0) return r;
    // Each child is a complete row wrapped in a variant of its own, so the method calls itself and
    // submenus nest as deep as the reply does.
    while ((r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
      MenuRow child;
      if ((r = readRow(m, child)) < 0) return r;
      row.children.push_back(std::move(child));
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) return r;  // av
    return sd_bus_message_exit_container(m);                            // r
  }

  sd_bus* bus_;
  // Item and menu share the bus name but are two objects: property reads and activate go to path_,
  // layout and clickId to menuPath_.
  std::string service_;
  std::string path_;
  std::string menuPath_;
};

}  // namespace kr::test
