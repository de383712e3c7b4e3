#include "linux/tray/notifier.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "linux/bus/services.h"

namespace kr {
namespace {

// A bus that closed (the user logged out) fails every call; that is no news.
void warnUnlessClosed(sd_bus* bus, int r, const char* what) {
  if (!closedBus(bus, r)) log::warning(r, what);
}

}  // namespace

Notifier::Notifier(sd_bus* bus) : bus_(bus) {}

void Notifier::post(std::string_view title, std::string_view body) {
  if (!bus_) return;
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &raw, kNotifications.destination,
                                         kNotifications.path, kNotifications.interface, "Notify");
  BusMessage m(raw);
  const std::string app(kAppName), icon(kAppIcon), summary(title), text(body);
  const std::string entry(kDesktopEntry), sound(kSound);
  if (r >= 0)
    r = sd_bus_message_append(raw, "susss", app.c_str(), 0u, icon.c_str(), summary.c_str(),
                              text.c_str());
  if (r >= 0) r = sd_bus_message_append(raw, "as", 0);
  if (r >= 0)
    r = sd_bus_message_append(raw, "a{sv}", 2, "desktop-entry", "s", entry.c_str(), "sound-name",
                              "s", sound.c_str());
  if (r >= 0) r = sd_bus_message_append(raw, "i", -1);
  if (r < 0) {
    warnUnlessClosed(bus_, r, "cannot post a notification");
    return;
  }
  // The notice is sent and forgotten: a reply that comes anyway is dropped,
  // and one that cannot be sent has no one to tell.
  (void)sd_bus_message_set_expect_reply(m.get(), 0);
  (void)sd_bus_send(bus_, m.get(), nullptr);
}

void Notifier::askPermission(std::function<void()> answered) {
  answered_ = std::move(answered);
  pending_.reset();
  sd_bus_slot* slot = nullptr;
  const int r = bus_ ? sd_bus_call_method_async(bus_, &slot, kNotifications.destination,
                                                kNotifications.path, kNotifications.interface,
                                                "GetCapabilities", &Notifier::onAnswer, this, "")
                     : -1;
  if (r < 0) {
    if (bus_) warnUnlessClosed(bus_, r, "cannot ask the notification service");
    // The question could not even be sent: that is an answer as well.
    if (auto done = std::exchange(answered_, nullptr)) done();
    return;
  }
  pending_.reset(slot);
}

int Notifier::onAnswer(sd_bus_message*, void* self, sd_bus_error*) {
  auto* n = static_cast<Notifier*>(self);
  if (auto done = std::exchange(n->answered_, nullptr)) done();
  return 0;
}

}  // namespace kr
