#pragma once

// The desktop services that grant power assertions, as dbusmock doubles
// (tests/mocks/), and what each of them holds now.
//
//   auto gnome = kr::test::startDouble(kr::test::kGnomeSession);         // unique_ptr<MockService>
//   auto sm = kr::test::startDouble(kr::test::kGnomeSession, R"({"refuse": true})");
//   std::optional<std::vector<Grant>> now = kr::test::grants(*gnome);    // nullopt: no answer
//
// Doubles: kGnomeSession, kPowerManagement, kScreenSaver, kXfceScreenSaver
// (session bus) and kLogind (system bus). Parameters every one takes:
// {"refuse": true} fails every Inhibit; {"hang": true} never answers one and
// {"delay": 3.5} takes each at once but answers it 3.5 s later (session
// doubles only). A Grant is one inhibition: for the session doubles
// who/why/sender/cookie/flags (flags only from GNOME's), for logind
// what/who/why/mode/uid/pid.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/mock_service.h"

namespace kr::test {

struct InhibitionDouble {
  const char* busName;
  const char* templateFile;
  MockService::Bus bus;
  const char* path;
};

inline constexpr InhibitionDouble kGnomeSession{"org.gnome.SessionManager", "gnome_session.py",
                                                MockService::Bus::session,
                                                "/org/gnome/SessionManager"};
inline constexpr InhibitionDouble kPowerManagement{"org.freedesktop.PowerManagement",
                                                   "power_management.py", MockService::Bus::session,
                                                   "/org/freedesktop/PowerManagement/Inhibit"};
inline constexpr InhibitionDouble kScreenSaver{"org.freedesktop.ScreenSaver", "screensaver.py",
                                               MockService::Bus::session,
                                               "/org/freedesktop/ScreenSaver"};
inline constexpr InhibitionDouble kXfceScreenSaver{"org.xfce.ScreenSaver", "xfce_screensaver.py",
                                                   MockService::Bus::session,
                                                   "/org/xfce/ScreenSaver"};
inline constexpr InhibitionDouble kLogind{"org.freedesktop.login1", "logind.py",
                                          MockService::Bus::system, "/org/freedesktop/login1"};

// GNOME's session manager that refuses to inhibit idle: it keeps the system
// awake while the display kind goes on to the ScreenSaver interface.
inline constexpr const char* kSuspendOnly = R"({"refuse_flags": 8})";

inline constexpr InhibitionDouble kInhibitionDoubles[] = {kGnomeSession, kPowerManagement,
                                                          kScreenSaver, kXfceScreenSaver, kLogind};

struct Grant {
  std::string who;
  std::string why;
  std::string sender;  // session doubles: the holder's unique name
  std::uint32_t cookie = 0;
  std::uint32_t flags = 0;
  std::string what;  // logind
  std::string mode;  // logind
  std::uint32_t uid = 0;
  std::uint32_t pid = 0;
};

#ifdef KR_SOURCE_DIR
inline std::unique_ptr<MockService> startDouble(const InhibitionDouble& d,
                                                std::string parametersJson = {}) {
  return std::make_unique<MockService>(d.busName, mockTemplate(d.templateFile), d.bus,
                                       std::move(parametersJson));
}
#endif

inline std::optional<std::vector<Grant>> grants(const MockService& mock) {
  const bool logind = mock.name() == kLogind.busName;
  const char* path = nullptr;
  for (const InhibitionDouble& d : kInhibitionDoubles)
    if (mock.name() == d.busName) path = d.path;
  if (!path || !mock.bus()) return std::nullopt;

  sd_bus_error error{nullptr, nullptr, 0};
  sd_bus_message* reply = nullptr;
  int r = logind ? sd_bus_call_method(mock.bus(), mock.name().c_str(), path,
                                      "org.freedesktop.login1.Manager", "ListInhibitors", &error,
                                      &reply, "")
                 : sd_bus_call_method(mock.bus(), mock.name().c_str(), path,
                                      "org.freedesktop.DBus.Mock", "ListHeld", &error, &reply, "");
  sd_bus_error_free(&error);
  kr::BusMessage owned(reply);
  if (r < 0) return std::nullopt;
  const char* entry = logind ? "(ssssuu)" : "(sssuu)";
  if (sd_bus_message_enter_container(reply, 'a', entry) < 0) return std::nullopt;
  std::vector<Grant> out;
  for (;;) {
    Grant g;
    const char *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
    r = logind ? sd_bus_message_read(reply, entry, &a, &b, &c, &d, &g.uid, &g.pid)
               : sd_bus_message_read(reply, entry, &b, &c, &d, &g.cookie, &g.flags);
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    if (logind) {
      g.what = a;
      g.who = b;
      g.why = c;
      g.mode = d;
    } else {
      g.who = b;
      g.why = c;
      g.sender = d;
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace kr::test
