// The built application in a Wayland session without an X server: the hot
// key through the desktop portal's GlobalShortcuts double, and what the launch
// tells the user when the desktop gives no global shortcuts.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "linux/shortcut/portal_shortcut.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

struct PortalSession {
  std::string path;
  bool closed = false;
  std::vector<std::string> bound;
};

class AppPortalHotKeyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(std::getenv("DISPLAY")) << "runs without an X server";
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    // It keeps the system awake, not the display.
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    ASSERT_TRUE(notifications_->ready() && watcher_->ready() && gnome_->ready());
    std::filesystem::remove_all(settingsFile().parent_path());
    writeSettings({{"startAtLaunch", "false"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    host_ = std::make_unique<TrayHost>(bus_.get());
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  void startPortal(const std::string& parameters = {}) {
    portal_ = std::make_unique<MockService>(kPortal, mockTemplate("global_shortcuts.py"),
                                            MockService::Bus::session, parameters);
    ASSERT_TRUE(portal_->ready());
  }

  // A Wayland session, as GNOME and KDE set it up; XWayland's DISPLAY is
  // absent here, so an X grab could not even be tried.
  void launch() {
    app_ = std::make_unique<RunningApp>(
        std::vector<std::string>{"WAYLAND_DISPLAY=wayland-kr-test", "XDG_SESSION_TYPE=wayland"});
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
    ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout));
  }

  std::vector<PortalSession> sessions() {
    std::vector<PortalSession> out;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(portal_->bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                           "Sessions", error.get(), &reply, "") < 0)
      return out;
    BusMessage owned(reply);
    sd_bus_message_enter_container(reply, 'a', "(sbas)");
    while (sd_bus_message_enter_container(reply, 'r', "sbas") > 0) {
      PortalSession s;
      const char* path = nullptr;
      int closed = 0;
      sd_bus_message_read(reply, "sb", &path, &closed);
      s.path = path;
      s.closed = closed;
      sd_bus_message_enter_container(reply, 'a', "s");
      const char* id = nullptr;
      while (sd_bus_message_read(reply, "s", &id) > 0) s.bound.emplace_back(id);
      sd_bus_message_exit_container(reply);
      sd_bus_message_exit_container(reply);
      out.push_back(std::move(s));
    }
    return out;
  }

  bool boundOnce() {
    const auto all = sessions();
    return all.size() == 1 && !all[0].closed && all[0].bound == std::vector<std::string>{"toggle"};
  }

  // How many times the application asked the portal to bind.
  unsigned binds() {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(portal_->bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                           "Binds", error.get(), &reply, "") < 0)
      return ~0u;
    BusMessage owned(reply);
    std::uint32_t n = ~0u;
    sd_bus_message_read(reply, "u", &n);
    return n;
  }

  void mock(const char* method, const char* id) {
    BusError error;
    ASSERT_GE(sd_bus_call_method(portal_->bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                                 method, error.get(), nullptr, "s", id),
              0)
        << error.message();
  }

  // The state text once the application has handled everything sent to it
  // so far: each status call is a round trip through its loop, and the
  // second one comes after the loop has run what the first found deferred.
  std::string settledStatus() {
    runCommand({"--status"});
    const CommandResult r = runCommand({"--status"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }

  std::vector<Posted> posted() {
    return postedNotifications(notifications_->bus()).value_or(std::vector<Posted>{});
  }

  std::unique_ptr<MockService> notifications_, watcher_, gnome_, portal_;
  Bus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RunningApp> app_;
};

// Plasma's kglobalaccel activates a shortcut without releasing it when asked
// to invoke it: an activation after the key's repeat would have come is a
// press of its own, not the same key still held.
TEST_F(AppPortalHotKeyE2E, APressNeverReleasedDoesNotSwallowTheNext) {
  startPortal();
  launch();
  ASSERT_TRUE(eventually([&] { return boundOnce(); })) << "the shortcut was not bound";
  mock("Press", "toggle");
  EXPECT_EQ(settledStatus(), "起きている\n");
  std::this_thread::sleep_for(std::chrono::microseconds(PortalShortcut::kRepeatWindowUsec));
  mock("Press", "toggle");
  EXPECT_EQ(settledStatus(), "眠れる\n");
  // Its release, late, does not count as a press.
  mock("Release", "toggle");
  EXPECT_EQ(settledStatus(), "眠れる\n");
}

// The portal's two forms: later ones bind what BindShortcuts lists; 1.16
// (Plasma 5.27) only what came with CreateSession.
struct Form {
  const char* what;
  const char* parameters;
  unsigned firstBinds;  // how often the first start asks to bind
};

class AppPortalBound : public AppPortalHotKeyE2E, public ::testing::WithParamInterface<Form> {};

TEST_P(AppPortalBound, TheBoundShortcutTogglesOncePerPress) {
  startPortal(GetParam().parameters);
  launch();
  ASSERT_TRUE(eventually([&] { return boundOnce(); })) << "the shortcut was not bound";
  BusError error;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(portal_->bus(), kPortal, kPortalPath, "org.freedesktop.DBus.Mock",
                               "Triggers", error.get(), &reply, ""),
            0);
  BusMessage owned(reply);
  const char* trigger = nullptr;
  ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "s"), 0);
  ASSERT_GT(sd_bus_message_read(reply, "s", &trigger), 0);
  EXPECT_STREQ(trigger, "CTRL+ALT+LOGO+w");
  // Bound: the start row shows the shortcut, the settings row no mark.
  ASSERT_TRUE(eventually([&] {
    const auto menu = host_->layout();
    return menu && menu->at({"開始"}) && !menu->at({"開始"})->shortcut.empty();
  }));
  EXPECT_EQ(host_->layout()->at({"設定", "ショートカット*"})->label, "ショートカット ⌃⌥⌘W");

  mock("Press", "toggle");
  EXPECT_EQ(settledStatus(), "起きている\n");
  // The key held down: a repeated activation without a release.
  mock("Press", "toggle");
  mock("Release", "toggle");
  EXPECT_EQ(settledStatus(), "起きている\n");
  mock("Press", "toggle");
  mock("Release", "toggle");
  EXPECT_EQ(settledStatus(), "眠れる\n");
  // Another application's shortcut id does nothing here.
  mock("Press", "other");
  EXPECT_EQ(settledStatus(), "眠れる\n");
  EXPECT_TRUE(posted().empty()) << "a bound shortcut gives no launch notification";

  // Turning the shortcut off closes the portal session; on binds anew.
  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  ASSERT_TRUE(eventually([&] {
    const auto all = sessions();
    return all.size() == 1 && all[0].closed;
  }));
  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  ASSERT_TRUE(eventually([&] {
    const auto all = sessions();
    return all.size() == 2 && !all[1].closed && all[1].bound.size() == 1;
  }));
  mock("Press", "toggle");
  EXPECT_EQ(settledStatus(), "起きている\n");
}

// Binding asks the user (GNOME's dialog) or opens the shortcut settings
// (Plasma 5.27) each time: a shortcut the desktop already keeps for the
// application is not bound again, at a later start as after turning it off
// and on. The session keeps one readable name, which Plasma shows as the
// shortcut's group.
TEST_P(AppPortalBound, ALaterStartDoesNotAskAgain) {
  startPortal(GetParam().parameters);
  launch();
  ASSERT_TRUE(eventually([&] { return boundOnce(); })) << "the shortcut was not bound";
  EXPECT_EQ(binds(), GetParam().firstBinds);
  EXPECT_TRUE(sessions()[0].path.ends_with("/KavunaRuro")) << sessions()[0].path;

  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  ASSERT_TRUE(eventually([&] {
    const auto all = sessions();
    return all.size() == 2 && !all[1].closed && all[1].bound.size() == 1;
  }));
  app_->process().stop();
  ASSERT_TRUE(eventually([&] { return sessions().back().closed; }));
  launch();
  ASSERT_TRUE(eventually([&] {
    const auto all = sessions();
    return all.size() == 3 && !all[2].closed && all[2].bound == std::vector<std::string>{"toggle"};
  }));
  EXPECT_EQ(host_->layout()->at({"設定", "ショートカット*"})->label, "ショートカット ⌃⌥⌘W");
  EXPECT_EQ(binds(), GetParam().firstBinds);
  mock("Press", "toggle");
  EXPECT_EQ(settledStatus(), "起きている\n");
}

INSTANTIATE_TEST_SUITE_P(Portal, AppPortalBound,
                         ::testing::Values(Form{"ShortcutsBound", "", 1},
                                           Form{"ShortcutsOfTheSession",
                                                R"({"session_shortcuts": true})", 0}),
                         [](const auto& c) { return std::string(c.param.what); });

struct Unavailable {
  const char* what;
  bool portal;
  const char* parameters;
};

class AppPortalUnavailable : public AppPortalHotKeyE2E,
                             public ::testing::WithParamInterface<Unavailable> {};

TEST_P(AppPortalUnavailable, TheLaunchSaysWhatToBindInstead) {
  if (GetParam().portal) startPortal(GetParam().parameters);
  launch();
  ASSERT_TRUE(eventually([&] { return posted().size() >= 1; }));
  const std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "⌃⌥⌘W は使えません");
  EXPECT_NE(shown[0].body.find("kavunaruro --toggle"), std::string::npos) << shown[0].body;
  const auto menu = host_->layout();
  ASSERT_TRUE(menu && menu->at({"設定", "ショートカット*"}) && menu->at({"開始"}));
  EXPECT_EQ(menu->at({"設定", "ショートカット*"})->label,
            "ショートカット ⌃⌥⌘W（ほかと重なり使えない）");
  EXPECT_TRUE(menu->at({"開始"})->shortcut.empty());
  // The command line still toggles.
  EXPECT_EQ(runCommand({"--toggle"}).status, 0);
  EXPECT_EQ(settledStatus(), "起きている\n");
}

INSTANTIATE_TEST_SUITE_P(Portal, AppPortalUnavailable,
                         ::testing::Values(Unavailable{"NoPortal", false, ""},
                                           Unavailable{"Refused", true, R"({"refuse": true})"}),
                         [](const auto& c) { return std::string(c.param.what); });

}  // namespace
}  // namespace kr::test
