#pragma once

// Where each service we talk to answers: one record per service, which every
// caller uses, so that a name, path or interface is written once.

namespace kr {

struct BusService {
  const char* destination;
  const char* path;
  const char* interface;
};

// The bus daemon itself, and the signals sd-bus raises on a connection of its
// own (Disconnected).
inline constexpr BusService kBusDaemon{"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus"};
inline constexpr BusService kBusLocal{"org.freedesktop.DBus.Local", "/org/freedesktop/DBus/Local",
                                      "org.freedesktop.DBus.Local"};

// On the system bus.
inline constexpr BusService kLogind{"org.freedesktop.login1", "/org/freedesktop/login1",
                                    "org.freedesktop.login1.Manager"};

// On the session bus.
inline constexpr BusService kSystemdUser{"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                         "org.freedesktop.systemd1.Manager"};
inline constexpr BusService kGnomeSessionManager{
    "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"};
inline constexpr BusService kPowerManagementInhibit{"org.freedesktop.PowerManagement",
                                                    "/org/freedesktop/PowerManagement/Inhibit",
                                                    "org.freedesktop.PowerManagement.Inhibit"};
inline constexpr BusService kPolicyAgent{"org.kde.Solid.PowerManagement.PolicyAgent",
                                         "/org/kde/Solid/PowerManagement/PolicyAgent",
                                         "org.kde.Solid.PowerManagement.PolicyAgent"};
inline constexpr BusService kScreenSaver{
    "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"};
inline constexpr BusService kXfceScreenSaver{"org.xfce.ScreenSaver", "/org/xfce/ScreenSaver",
                                             "org.xfce.ScreenSaver"};
inline constexpr BusService kNotifications{"org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications"};
inline constexpr BusService kStatusNotifierWatcher{
    "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher"};
inline constexpr BusService kGlobalShortcutsPortal{"org.freedesktop.portal.Desktop",
                                                   "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.GlobalShortcuts"};

}  // namespace kr
