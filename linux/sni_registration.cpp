#include "linux/sni_registration.h"

#include <cerrno>

#include <unistd.h>

#include "linux/bus.h"

namespace kr {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherAppears =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

}  // namespace

struct SniRegistration::Impl {
  sd_bus* bus = nullptr;
  std::string wellKnown;
  std::string service;
  bool registered = false;
  BusSlot watcherSlot;
  BusSlot registerSlot;

  void registerItem() {
    if (service.empty()) return;
    registerSlot.reset();
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kWatcher, kWatcherPath, kWatcher,
                                       "RegisterStatusNotifierItem") < 0)
      return;
    BusMessage call(raw);
    // A watcher belongs to the tray host; starting one without a host is no use.
    if (sd_bus_message_set_auto_start(raw, 0) < 0 ||
        sd_bus_message_append(raw, "s", service.c_str()) < 0)
      return;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus, &slot, raw, &Impl::registeredReply, this, 0) >= 0)
      registerSlot.reset(slot);
  }

  static int registeredReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Impl* s = static_cast<Impl*>(userdata);
    s->registered = !sd_bus_message_is_method_error(reply, nullptr);
    return 0;
  }

  static int watcherChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Impl* s = static_cast<Impl*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
    s->registered = false;
    if (after && *after) s->registerItem();
    return 0;
  }

  // A failed subscription only costs the re-registration; keep the connection.
  static int matchInstalled(sd_bus_message*, void*, sd_bus_error*) { return 0; }
};

SniRegistration::SniRegistration(sd_bus* bus) : impl_(std::make_unique<Impl>()) {
  impl_->bus = bus;
  impl_->wellKnown = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  if (!bus) return;

  // Subscribe first, so that a watcher that appears from here on is seen.
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_match_async(bus, &slot, kWatcherAppears, &Impl::watcherChanged,
                             &Impl::matchInstalled, impl_.get()) >= 0)
    impl_->watcherSlot.reset(slot);

  // The name is waited for here, as the application's own name was at
  // start-up, before the loop runs: the bus daemon answers at once, and the
  // registration goes out now rather than after the rest of the start-up.
  const int r = sd_bus_request_name(bus, impl_->wellKnown.c_str(), 0);
  if (r > 0 || r == -EALREADY) {
    impl_->service = impl_->wellKnown;
  } else {
    // Taken (by a process of another PID namespace, say): watchers take a
    // unique name as well; the item lives at the standard path.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus, &unique) >= 0 && unique) impl_->service = unique;
  }
  impl_->registerItem();
}

SniRegistration::~SniRegistration() {
  if (impl_->bus && impl_->service == impl_->wellKnown)
    // The bus releases it anyway when this process ends or the bus closes.
    (void)sd_bus_release_name_async(impl_->bus, nullptr, impl_->wellKnown.c_str(), nullptr,
                                    nullptr);
}

bool SniRegistration::registered() const { return impl_->registered; }

const std::string& SniRegistration::service() const { return impl_->service; }

}  // namespace kr
