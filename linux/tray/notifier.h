#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr {

// Desktop notifications through org.freedesktop.Notifications.
class Notifier {
 public:
  static constexpr std::string_view kAppName = "KavunaRuro";
  static constexpr std::string_view kAppIcon = "org.kavunaruro.KavunaRuro";
  static constexpr std::string_view kDesktopEntry = "org.kavunaruro.KavunaRuro";
  static constexpr std::string_view kSound = "message-new-instant";

  // bus: the session bus, attached to the caller's event loop.
  explicit Notifier(sd_bus* bus);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Posts a new notification (never replacing an earlier one) and does not
  // wait: no reply is asked for and delivery errors are not looked at.
  void post(std::string_view title, std::string_view body);

  // Asks the notification server for its capabilities, which stands for the
  // permission request: `answered` runs once, from the event loop, when the
  // reply or an error arrives, but never after this object is gone.
  void askPermission(std::function<void()> answered);

 private:
  static int onAnswer(sd_bus_message* reply, void* self, sd_bus_error* error);

  sd_bus* bus_;
  BusSlot pending_;
  std::function<void()> answered_;
};

}  // namespace kr
