#include "linux/tray/sni_registration.h"

#include <cerrno>
#include <ctime>
#include <optional>

#include <unistd.h>

#include "base/log.h"
#include "linux/bus/bus.h"
#include "linux/bus/name_owner_watch.h"
#include "linux/bus/services.h"
#include "linux/os/event_loop.h"

namespace kr {

struct SniRegistration::Impl {
  sd_bus* bus = nullptr;
  std::string wellKnown;
  std::string service;
  bool announced = false;
  bool registered = false;
  // Each watcher's refusal is told once; a new watcher may answer otherwise.
  bool refusalTold = false;
  std::optional<NameOwnerWatch> watcher;
  BusSlot registerSlot;
  // Set once a watcher has answered or appeared: the tray exists.
  bool watcherSeen = false;
  bool noWatcherArmed = false;
  EventSource noWatcherTimer;
  std::function<void()> missing;

  void seeWatcher() {
    watcherSeen = true;
    noWatcherTimer.reset();
    missing = nullptr;
  }

  static int onNoWatcher(sd_event_source*, std::uint64_t, void* userdata) {
    Impl* s = static_cast<Impl*>(userdata);
    s->noWatcherTimer.reset();
    std::function<void()> missing = std::move(s->missing);
    s->missing = nullptr;
    if (!s->watcherSeen && missing) missing();
    return 0;
  }

  void registerItem() {
    if (!announced || service.empty()) return;
    registerSlot.reset();
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(
        bus, &raw, kStatusNotifierWatcher.destination, kStatusNotifierWatcher.path,
        kStatusNotifierWatcher.interface, "RegisterStatusNotifierItem");
    BusMessage call(raw);
    // A watcher belongs to the tray host; starting one without a host is no use.
    if (r >= 0) r = sd_bus_message_set_auto_start(raw, 0);
    if (r >= 0) r = sd_bus_message_append(raw, "s", service.c_str());
    sd_bus_slot* slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus, &slot, raw, &Impl::registeredReply, this, 0);
    if (r < 0) {
      // A bus that closed (the user logged out) is no news.
      if (sd_bus_is_open(bus) > 0) log::warning(r, "cannot register the status item with the tray");
      return;
    }
    registerSlot.reset(slot);
  }

  static int registeredReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Impl* s = static_cast<Impl*>(userdata);
    s->registerSlot.reset();
    const sd_bus_error* e = sd_bus_message_get_error(reply);
    s->registered = e == nullptr;
    const bool noWatcher = e && sd_bus_error_has_names(e, SD_BUS_ERROR_SERVICE_UNKNOWN,
                                                       SD_BUS_ERROR_NAME_HAS_NO_OWNER);
    // Any other answer comes from a watcher: there is a tray.
    if (!noWatcher) s->seeWatcher();
    // No watcher yet is the normal wait for a tray; it is not a refusal.
    if (e && !noWatcher && !s->refusalTold && sd_bus_is_open(s->bus) > 0) {
      s->refusalTold = true;
      log::warning("the tray's watcher did not register the status item: " + printable(e->name) +
                   (e->message ? ": " + printable(e->message) : ""));
    }
    return 0;
  }

  void watcherChanged(const std::string& newOwner) {
    registered = false;
    refusalTold = false;
    if (newOwner.empty()) return;
    seeWatcher();
    registerItem();
  }
};

SniRegistration::SniRegistration(sd_bus* bus, Announce when) : impl_(std::make_unique<Impl>()) {
  impl_->bus = bus;
  impl_->wellKnown = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  if (!bus) return;

  // Subscribe first, so that a watcher that appears from here on is seen. A
  // failed subscription only costs the re-registration; keep the connection.
  Impl* impl = impl_.get();
  impl_->watcher.emplace(bus, std::vector<std::string>{kStatusNotifierWatcher.destination},
                         "the tray's watcher",
                         [impl](const std::string&, const std::string&,
                                const std::string& newOwner) { impl->watcherChanged(newOwner); });

  // The name is waited for here, before the loop runs: the bus daemon
  // answers at once, and the registration can go out now rather than after
  // the rest of the start-up.
  const int r = sd_bus_request_name(bus, impl_->wellKnown.c_str(), 0);
  if (r > 0 || r == -EALREADY) {
    impl_->service = impl_->wellKnown;
  } else {
    // Taken (by a process of another PID namespace, say): watchers take a
    // unique name as well; the item lives at the standard path.
    log::detail("the status item's bus name is taken; registering the unique name");
    const char* unique = nullptr;
    if (const int u = sd_bus_get_unique_name(bus, &unique); u >= 0 && unique)
      impl_->service = unique;
    else if (sd_bus_is_open(bus) > 0)
      log::warning(u, "cannot name the status item on the bus");
  }
  if (when == Announce::now) announce();
}

void SniRegistration::announce() {
  if (impl_->announced) return;
  impl_->announced = true;
  impl_->registerItem();
}

SniRegistration::~SniRegistration() {
  if (impl_->bus && impl_->service == impl_->wellKnown)
    // The bus releases it anyway when this process ends or the bus closes.
    (void)sd_bus_release_name_async(impl_->bus, nullptr, impl_->wellKnown.c_str(), nullptr,
                                    nullptr);
}

void SniRegistration::whenNoWatcher(sd_event* loop, std::uint64_t usec,
                                    std::function<void()> missing) {
  if (impl_->noWatcherArmed || impl_->watcherSeen || !loop) return;
  impl_->noWatcherArmed = true;
  sd_event_source* s = nullptr;
  // A second's slack lets the wake share one with other timers.
  if (const int r = sd_event_add_time_relative(loop, &s, CLOCK_MONOTONIC, usec, 1'000'000,
                                               &Impl::onNoWatcher, impl_.get());
      r < 0) {
    log::warning(r, "cannot time the wait for the tray");
    return;
  }
  impl_->noWatcherTimer.reset(s);
  impl_->missing = std::move(missing);
}

bool SniRegistration::registered() const { return impl_->registered; }

const std::string& SniRegistration::service() const { return impl_->service; }

}  // namespace kr
