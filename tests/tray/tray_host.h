#pragma once

// A tray host for tests: one event loop that runs both the application's
// connection (where the item and menu are exported) and the host's own, so
// that the test can call the item and wait for replies and signals without
// threads. Run inside the harness with --buses.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"

namespace kr::test {

using namespace std::chrono_literals;

using HostValue =
    std::variant<std::string, bool, std::int32_t, std::vector<std::vector<std::string>>>;

// One item of a dbusmenu layout as the host received it.
struct HostItem {
  // Stays -1 until a layout is read into the item; the root of a dbusmenu has id 0.
  std::int32_t id = -1;
  std::map<std::string, HostValue> properties;
  std::vector<HostItem> children;

  bool operator==(const HostItem&) const = default;

  std::string label() const { return text("label"); }
  // A property that was not sent and one of another type both read as empty; has() tells whether
  // it was sent.
  std::string text(const std::string& name) const {
    const auto it = properties.find(name);
    if (it == properties.end()) return {};
    const std::string* s = std::get_if<std::string>(&it->second);
    return s ? *s : std::string();
  }
  bool has(const std::string& name) const { return properties.contains(name); }
  std::vector<std::string> childLabels() const {
    std::vector<std::string> out;
    for (const HostItem& c : children)
      out.push_back(c.text("type") == "separator" ? "—" : c.label());
    return out;
  }
  // The child with this label (escaped as sent); fails the test when absent.
  const HostItem& child(const std::string& label) const {
    // Looks at direct children only, and the first of equal labels wins.
    for (const HostItem& c : children)
      if (c.label() == label) return c;
    ADD_FAILURE() << "no menu item " << label << " below " << this->label();
    // Static, so the returned reference stays valid. The test goes on with an item of id -1 and no
    // children.
    static const HostItem none;
    return none;
  }
};

struct Signal {
  std::string member;
  std::uint32_t revision = 0;  // LayoutUpdated
  std::int32_t parent = 0;     // LayoutUpdated: the subtree to fetch again
  // ItemsPropertiesUpdated: the ids and the property names updated.
  std::vector<std::pair<std::int32_t, std::vector<std::string>>> updated;
};

class TrayHost {
 public:
  // The loop comes first because connect() attaches each connection to it.
  TrayHost() {
    sd_event* e = nullptr;
    sd_event_new(&e);
    loop_.reset(e);
    app_ = connect();
    host_ = connect();
    const char* unique = nullptr;
    if (app_ && sd_bus_get_unique_name(app_.get(), &unique) >= 0) appName_ = unique;
  }

  sd_event* loop() const { return loop_.get(); }
  sd_bus* app() const { return app_.get(); }
  sd_bus* host() const { return host_.get(); }
  const std::string& appName() const { return appName_; }

  // Runs the loop until done() holds or a generous timeout passes.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the loop turns, so one that already holds returns at once.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Waits at most 100000 microseconds, a tenth of a second. On a silent bus the condition and
      // the deadline are thus still looked at, which matters for conditions that no event of this
      // loop announces.
      if (sd_event_run(loop_.get(), 100000) < 0) return false;
    }
    return true;
  }

  // Calls a method of the application's connection and waits for the answer
  // (a reply or an error message; null when none came).
  BusMessage call(const char* path, const char* interface, const char* member,
                  const std::function<int(sd_bus_message*)>& append = {},
                  const std::string& destination = {}) {
    sd_bus_message* raw = nullptr;
    const std::string to = destination.empty() ? appName_ : destination;
    if (sd_bus_message_new_method_call(host_.get(), &raw, to.c_str(), path, interface, member) < 0)
      return nullptr;
    BusMessage m(raw);
    if (append && append(raw) < 0) {
      ADD_FAILURE() << "could not build the call " << member;
      return nullptr;
    }
    BusMessage reply;
    sd_bus_slot* slot = nullptr;
    // A blocking call would stop the very thread that has to answer it.
    if (sd_bus_call_async(host_.get(), &slot, raw, &TrayHost::keepReply, &reply, 0) < 0)
      return nullptr;
    // Releasing the slot cancels a call still pending after a timeout, so keepReply cannot write
    // to a reply that is gone.
    BusSlot owned(slot);
    runUntil([&] { return reply != nullptr; });
    return reply;
  }

  // Reads a property of the application's object.
  BusMessage property(const char* path, const char* interface, const char* name,
                      const std::string& destination = {}) {
    BusMessage reply = call(
        path, "org.freedesktop.DBus.Properties", "Get",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", interface, name); },
        destination);
    // An error reply becomes a test failure and null, so callers have just null to check.
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) {
      ADD_FAILURE() << "no property " << name;
      return nullptr;
    }
    return reply;
  }

  // Everything the application sent before this call has been handled when it
  // returns: its connection answers in order.
  void sync() {
    // sd-bus answers pings itself on any path, so nothing has to be exported at "/".
    BusMessage pong = call("/", "org.freedesktop.DBus.Peer", "Ping");
    EXPECT_TRUE(pong && !sd_bus_message_is_method_error(pong.get(), nullptr));
  }

  // Records the signals the application sends from `path`.
  void listen(const char* path) {
    sd_bus_slot* slot = nullptr;
    // The null interface and member match every signal from the path. The match keeps the address
    // of signals_, so this object must stay where it is.
    ASSERT_GE(sd_bus_match_signal(host_.get(), &slot, appName_.c_str(), path, nullptr, nullptr,
                                  &TrayHost::record, &signals_),
              0);
    // A match lasts as long as its slot.
    listening_.emplace_back(slot);
  }
  std::vector<Signal>& signals() { return signals_; }
  // Counts from the first listen() on; take differences to judge a single step.
  int count(const std::string& member) const {
    int n = 0;
    for (const Signal& s : signals_) n += s.member == member;
    return n;
  }

  // Reads a dbusmenu layout item "(ia{sv}av)".
  static int readItem(sd_bus_message* m, HostItem& item) {
    // Each step runs only while r is not negative, so the first error passes through to the
    // caller.
    int r = sd_bus_message_enter_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_read(m, "i", &item.id);
    if (r >= 0) r = readProperties(m, item.properties);
    if (r >= 0) r = sd_bus_message_enter_container(m, 'a', "v");
    // Children come wrapped in variants. 0 means no more of them, and the containers are then left
    // from the inside out.
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'v', "(ia{sv}av)")) > 0) {
      HostItem child;
      r = readItem(m, child);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      item.children.push_back(std::move(child));
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
  }

  static int readProperties(sd_bus_message* m, std::map<std::string, HostValue>& out) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* name = nullptr;
      r = sd_bus_message_read(m, "s", &name);
      HostValue value;
      if (r >= 0) r = readValue(m, value);
      if (r >= 0) r = sd_bus_message_exit_container(m);
      // Only an entry read to its end is stored.
      if (r >= 0) out[name] = std::move(value);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
  }

  static int readValue(sd_bus_message* m, HostValue& value) {
    char type = 0;
    const char* contents = nullptr;
    // The variant must be entered with its exact content type, so that is looked up first.
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    const std::string signature = contents ? contents : "";
    r = sd_bus_message_enter_container(m, 'v', signature.c_str());
    if (r < 0) return r;
    if (signature == "s") {
      const char* s = nullptr;
      r = sd_bus_message_read(m, "s", &s);
      if (r >= 0) value = std::string(s);
    } else if (signature == "b") {
      int b = 0;
      r = sd_bus_message_read(m, "b", &b);
      value = b != 0;
    } else if (signature == "i") {
      std::int32_t i = 0;
      r = sd_bus_message_read(m, "i", &i);
      value = i;
    } else if (signature == "aas") {
      std::vector<std::vector<std::string>> all;
      r = sd_bus_message_enter_container(m, 'a', "as");
      while (r >= 0 && (r = sd_bus_message_enter_container(m, 'a', "s")) > 0) {
        std::vector<std::string> keys;
        const char* s = nullptr;
        while ((r = sd_bus_message_read(m, "s", &s)) > 0) keys.emplace_back(s);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        all.push_back(std::move(keys));
      }
      if (r >= 0) r = sd_bus_message_exit_container(m);
      value = std::move(all);
    } else {
      ADD_FAILURE() << "unexpected property type " << signature;
      // Skipping the value keeps the rest of the message readable; the value stays as the caller
      // made it.
      r = sd_bus_message_skip(m, nullptr);
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
  }

 private:
  Bus connect() {
    sd_bus* b = nullptr;
    // Opens a new connection on each call, so application and host get different unique names.
    if (sd_bus_open_user(&b) < 0) {
      ADD_FAILURE() << "no session bus: run with the harness's --buses";
      return nullptr;
    }
    Bus bus(b);
    sd_bus_attach_event(b, loop_.get(), 0);
    return bus;
  }

  static int keepReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    // Takes a reference of its own, because sd-bus drops its own after the callback.
    static_cast<BusMessage*>(userdata)->reset(sd_bus_message_ref(m));
    return 0;
  }

  static int record(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* all = static_cast<std::vector<Signal>*>(userdata);
    Signal s;
    s.member = sd_bus_message_get_member(m);
    if (s.member == "LayoutUpdated") {
      sd_bus_message_read(m, "ui", &s.revision, &s.parent);
    } else if (s.member == "ItemsPropertiesUpdated") {
      int r = sd_bus_message_enter_container(m, 'a', "(ia{sv})");
      while (r >= 0 && (r = sd_bus_message_enter_container(m, 'r', "ia{sv}")) > 0) {
        std::int32_t id = 0;
        std::map<std::string, HostValue> properties;
        r = sd_bus_message_read(m, "i", &id);
        if (r >= 0) r = readProperties(m, properties);
        if (r >= 0) r = sd_bus_message_exit_container(m);
        std::vector<std::string> names;
        for (const auto& [name, value] : properties) names.push_back(name);
        s.updated.emplace_back(id, std::move(names));
      }
    }
    all->push_back(std::move(s));
    return 0;
  }

  EventLoop loop_;
  // The loop outlives the connections attached to it.
  Bus app_;
  Bus host_;
  std::string appName_;
  std::vector<Signal> signals_;
  // Last, so the matches go before the list they write to and before their connection.
  std::vector<BusSlot> listening_;
};

// The error name of a reply, empty for a method return.
inline std::string errorName(const BusMessage& reply) {
  // A missing reply gets a text of its own, since an empty one means success.
  if (!reply) return "no reply";
  const sd_bus_error* e = sd_bus_message_get_error(reply.get());
  return e && e->name ? e->name : "";
}

}  // namespace kr::test
