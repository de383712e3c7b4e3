// The built application in a headless Plasma Wayland session: KWin on a
// virtual output (which also serves kglobalaccel), the desktop portal and its
// KDE backend, all of them the desktop's own programs. The global shortcut
// must reach kglobalaccel through the portal, and kglobalaccel's own
// invocation of it must toggle the session.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "linux/shortcut/portal_shortcut.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/bus_names.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/real_service.h"

namespace kr::test {
namespace {

constexpr const char* kKwin = "/usr/bin/kwin_wayland";
constexpr const char* kPortal = "/usr/libexec/xdg-desktop-portal";
constexpr const char* kPortalKde = "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde";
constexpr const char* kSocket = "kr-wayland";
constexpr const char* kActivities = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";
constexpr const char* kKded = "/usr/bin/kded5";
constexpr const char* kShell = "/usr/bin/plasmashell";
constexpr const char* kQtWayland =
    "/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms/libqwayland-generic.so";
constexpr const char* kGlobalAccel = "org.kde.kglobalaccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr std::chrono::seconds kServiceTimeout(20);
// Control+Alt+Meta+W as Qt encodes a key with its modifiers.
constexpr int kToggleKeys = 0x04000000 | 0x08000000 | 0x10000000 | 0x57;

// One shortcut as kglobalaccel lists it.
struct Shortcut {
  std::string component;  // the component's object path
  std::string name;
  std::string friendlyName;
  std::vector<int> keys;
};

class RealWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program : {kKwin, kPortal, kPortalKde})
      if (!installed(program))
        GTEST_SKIP() << program << " is not installed (scripts/deps.sh test installs it)";
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    if (withShell_) {
      for (const char* program : {kActivities, kKded, kShell})
        if (!installed(program))
          GTEST_SKIP() << program << " is not installed (scripts/deps.sh test installs it)";
      if (!std::filesystem::exists(kQtWayland))
        GTEST_SKIP() << kQtWayland
                     << " is not installed (scripts/deps.sh test installs qtwayland5)";
    }
    // What grants the session is not under test here: Plasma's interfaces,
    // as doubles; so is the tray, unless Plasma's own shell shows it.
    powerManagement_ = startDouble(kPowerManagement);
    screenSaver_ = startDouble(kScreenSaver);
    ASSERT_TRUE(powerManagement_->ready() && screenSaver_->ready());
    if (withShell_) {
      // plasmashell aborts its first load when the activity manager is
      // not there yet.
      activities_ =
          std::make_unique<RealService>("kactivitymanagerd", std::vector<std::string>{kActivities});
      ASSERT_TRUE(waitForBusName(bus_.get(), "org.kde.ActivityManager", kServiceTimeout));
    } else {
      watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                               mockTemplate("sni_watcher.py"));
      ASSERT_TRUE(watcher_->ready());
    }
    host_ = std::make_unique<TrayHost>(bus_.get());
    writeSettings({{"startAtLaunch", "false"}});

    // Debian gives kwin_wayland a file capability, which a process without
    // it may not exec; a copy has none. KWin then also serves kglobalaccel.
    kwin_ = std::make_unique<RealService>(
        "kwin",
        std::vector<std::string>{"/bin/sh", "-c", "cp \"$0\" . && exec ./kwin_wayland \"$@\"",
                                 kKwin, "--virtual", "--socket", kSocket, "--no-lockscreen"},
        std::vector<std::string>{"KWIN_COMPOSE=Q"});  // no GPU: QPainter
    ASSERT_TRUE(waitForBusName(bus_.get(), kGlobalAccel, kServiceTimeout))
        << "kwin_wayland did not serve kglobalaccel:\n"
        << kwin_->log();
    ASSERT_TRUE(
        std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / kSocket));
    if (withShell_) {
      // kded serves the status notifier watcher, from a module that it
      // loads in a full Plasma session only; its modules wait for
      // kglobalaccel, which KWin serves.
      kded_ = std::make_unique<RealService>(
          "kded5", std::vector<std::string>{kKded},
          std::vector<std::string>{"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true",
                                   "KDE_SESSION_VERSION=5", "QT_QPA_PLATFORM=wayland",
                                   std::string("WAYLAND_DISPLAY=") + kSocket});
      ASSERT_TRUE(waitForBusName(bus_.get(), "org.kde.StatusNotifierWatcher", kServiceTimeout))
          << kded_->log();
    }

    // Nothing is activated on the private bus: each portal is started here.
    // The backend opens System Settings' shortcuts page through xdg-open
    // (which Qt's platform services call on Plasma's Wayland and on X
    // alike; the offscreen platform opens nothing): the openers first on
    // its PATH are stand-ins that write down what they were asked to open.
    const std::filesystem::path openers = testDir() / "openers";
    std::filesystem::create_directories(openers);
    for (const char* opener : {"xdg-open", "kde-open", "kde-open5", "plasma-open-settings",
                               "systemsettings", "systemsettings5", "kioclient5"}) {
      const std::filesystem::path script = openers / opener;
      std::ofstream(script) << "#!/bin/sh\necho \"" << opener << " $*\" >> \""
                            << openedLog().string() << "\"\n";
      std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    backend_ = std::make_unique<RealService>(
        "xdg-desktop-portal-kde", std::vector<std::string>{kPortalKde},
        std::vector<std::string>{"XDG_CURRENT_DESKTOP=KDE",
                                 std::string("WAYLAND_DISPLAY=") + kSocket, "QT_QPA_PLATFORM=xcb",
                                 std::string("DISPLAY=") + std::getenv("DISPLAY"),
                                 "PATH=" + openers.string() + ":" + std::getenv("PATH")});
    ASSERT_TRUE(
        waitForBusName(bus_.get(), "org.freedesktop.impl.portal.desktop.kde", kServiceTimeout))
        << backend_->log();
    portal_ = std::make_unique<RealService>(
        "xdg-desktop-portal", std::vector<std::string>{kPortal, "--verbose"},
        std::vector<std::string>{"XDG_CURRENT_DESKTOP=KDE",
                                 std::string("WAYLAND_DISPLAY=") + kSocket});
    ASSERT_TRUE(waitForBusName(bus_.get(), "org.freedesktop.portal.Desktop", kServiceTimeout))
        << portal_->log();
    if (withShell_) {
      shell_ = std::make_unique<RealService>(
          "plasmashell", std::vector<std::string>{kShell, "--no-respawn"},
          std::vector<std::string>{"XDG_CURRENT_DESKTOP=KDE", "KDE_FULL_SESSION=true",
                                   "KDE_SESSION_VERSION=5", "XDG_SESSION_TYPE=wayland",
                                   std::string("WAYLAND_DISPLAY=") + kSocket,
                                   "QT_QPA_PLATFORM=wayland"});
      ASSERT_TRUE(eventually([&] { return hostRegistered(); }, std::chrono::seconds(60)))
          << "plasmashell's system tray did not register as a host:\n"
          << shell_->log();
      shellName_ = nameOwner(bus_.get(), "org.kde.plasmashell");
    }
  }

  bool hostRegistered() {
    BusError error;
    int registered = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus_.get(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                            error.get(), &reply, "b") < 0)
      return false;
    const BusMessage owned(reply);
    return sd_bus_message_read(reply, "b", &registered) > 0 && registered;
  }

  // Whether plasmashell has read the item's properties from `app` (by its
  // unique name or the item's), which its system tray does to show it.
  bool shellReadTheItem(BusMonitor& monitor, const std::string& app) {
    monitor.drain();
    for (const Seen& s : monitor.seen())
      if (s.sender == shellName_ && (s.destination == app || s.destination == host_->service()) &&
          s.interface == "org.freedesktop.DBus.Properties" &&
          s.arg0 == "org.kde.StatusNotifierItem")
        return true;
    return false;
  }

  std::string shellCalls(BusMonitor& monitor) {
    std::string out;
    for (const Seen& s : monitor.seen())
      if (s.sender == shellName_)
        out += s.destination + " " + s.interface + "." + s.member + "(" + s.arg0 + ")\n";
    return out;
  }

  void TearDown() override {
    if (app_) app_->process().stop();
    for (auto* service :
         {shell_.get(), portal_.get(), backend_.get(), kded_.get(), activities_.get(), kwin_.get()})
      if (service) service->stop();
  }

  std::string diagnostics() const {
    std::string out = "application:\n" + fileText(appLog());
    for (auto* service : {portal_.get(), backend_.get()})
      if (service) out += "\n" + service->folder().filename().string() + ":\n" + service->log();
    return out;
  }

  static std::filesystem::path appLog() { return testDir() / "app.log"; }
  // What the backend asked to open, one line per opener run.
  static std::filesystem::path openedLog() { return testDir() / "opened"; }

  void launch() {
    app_ = std::make_unique<RunningApp>(
        std::vector<std::string>{std::string("WAYLAND_DISPLAY=") + kSocket,
                                 "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE"},
        appLog().string());
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
    ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout));
  }

  // The menu's settings row shows the shortcut without the mark of a
  // failed binding, once the portal's answer has come.
  std::string shortcutRow() {
    std::string label;
    eventually([&] {
      const auto menu = host_->layout();
      const MenuRow* row = menu ? menu->at({"設定", "ショートカット*"}) : nullptr;
      label = row ? row->label : std::string();
      return label == "ショートカット ⌃⌥⌘W";
    });
    return label;
  }

  std::vector<std::string> components() {
    std::vector<std::string> out;
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), kGlobalAccel, "/kglobalaccel", "org.kde.KGlobalAccel",
                           "allComponents", error.get(), &reply, "") < 0)
      return out;
    BusMessage owned(reply);
    if (sd_bus_message_enter_container(reply, 'a', "o") < 0) return out;
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) out.emplace_back(path);
    return out;
  }

  // Every shortcut that kglobalaccel keeps under the name `name`.
  std::vector<Shortcut> shortcutsNamed(const std::string& name) {
    std::vector<Shortcut> out;
    for (const std::string& component : components()) {
      BusError error;
      sd_bus_message* reply = nullptr;
      if (sd_bus_call_method(bus_.get(), kGlobalAccel, component.c_str(), kComponentInterface,
                             "allShortcutInfos", error.get(), &reply, "") < 0)
        continue;
      BusMessage owned(reply);
      if (sd_bus_message_enter_container(reply, 'a', "(ssssssaiai)") < 0) continue;
      while (sd_bus_message_enter_container(reply, 'r', "ssssssaiai") > 0) {
        // The action, then its component and its context, each by unique
        // and friendly name.
        const char *action = nullptr, *friendly = nullptr;
        if (sd_bus_message_read(reply, "ss", &action, &friendly) < 0 ||
            sd_bus_message_skip(reply, "ssss") < 0)
          break;
        Shortcut s{component, action, friendly, {}};
        sd_bus_message_enter_container(reply, 'a', "i");
        std::int32_t key = 0;
        while (sd_bus_message_read(reply, "i", &key) > 0) s.keys.push_back(key);
        sd_bus_message_exit_container(reply);
        sd_bus_message_skip(reply, "ai");
        sd_bus_message_exit_container(reply);
        if (s.name == name) out.push_back(std::move(s));
      }
    }
    return out;
  }

  std::optional<Shortcut> ourShortcut() {
    std::optional<Shortcut> found;
    eventually([&] {
      const auto all = shortcutsNamed("toggle");
      if (all.size() == 1) found = all[0];
      return found.has_value();
    });
    return found;
  }

  // What kglobalaccel does when a shortcut fires; the portal passes it on.
  void invoke(const Shortcut& s) {
    BusError error;
    ASSERT_GE(sd_bus_call_method(bus_.get(), kGlobalAccel, s.component.c_str(), kComponentInterface,
                                 "invokeShortcut", error.get(), nullptr, "s", s.name.c_str()),
              0)
        << error.message();
  }

  // Whether the state text comes to read `text`; `last` keeps what it read.
  static bool statusIs(const std::string& text, std::string& last) {
    return eventually([&] { return (last = runCommand({"--status"}).out) == text; });
  }

  Bus bus_;
  std::unique_ptr<MockService> powerManagement_, screenSaver_, watcher_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RealService> kwin_, backend_, portal_, activities_, kded_, shell_;
  std::unique_ptr<RunningApp> app_;
  bool withShell_ = false;  // Plasma's own tray (kded5, plasmashell) instead of doubles
  std::string shellName_;   // plasmashell's unique name
};

class RealPlasmaWayland : public RealWayland {
 protected:
  RealPlasmaWayland() { withShell_ = true; }
};

TEST_F(RealWayland, PlasmaBindsTheShortcutAndItsInvocationToggles) {
  launch();
  const std::optional<Shortcut> shortcut = ourShortcut();
  ASSERT_TRUE(shortcut) << "kglobalaccel holds no shortcut of ours\n" << diagnostics();
  EXPECT_EQ(shortcut->friendlyName, "KavunaRuro: keep awake or let sleep");
  EXPECT_EQ(shortcut->keys, std::vector<int>{kToggleKeys}) << "the preferred trigger was not taken";
  EXPECT_EQ(shortcutRow(), "ショートカット ⌃⌥⌘W") << diagnostics();
  EXPECT_EQ(fileText(appLog()).find("did not bind"), std::string::npos) << diagnostics();

  ASSERT_EQ(runCommand({"--status"}).out, "眠れる\n");
  std::string status;
  invoke(*shortcut);
  EXPECT_TRUE(statusIs("起きている・画面も\n", status)) << status << diagnostics();
  // kglobalaccel's invocation never releases: the next one counts once the
  // key's repeat would have come.
  std::this_thread::sleep_for(std::chrono::microseconds(PortalShortcut::kRepeatWindowUsec));
  invoke(*shortcut);
  EXPECT_TRUE(statusIs("眠れる\n", status)) << status << diagnostics();
}

// Plasma 5.27's backend opens the shortcut settings whenever it is asked to
// bind; what the session brought is already bound, so no start opens them.
// The shortcut's group carries the application's name at every start.
TEST_F(RealWayland, NoStartOpensTheShortcutSettings) {
  launch();
  std::optional<Shortcut> shortcut = ourShortcut();
  ASSERT_TRUE(shortcut) << "kglobalaccel holds no shortcut of ours\n" << diagnostics();
  EXPECT_EQ(shortcut->component, "/component/KavunaRuro");
  EXPECT_EQ(shortcutRow(), "ショートカット ⌃⌥⌘W") << diagnostics();
  app_->process().stop();

  launch();
  EXPECT_EQ(shortcutRow(), "ショートカット ⌃⌥⌘W") << diagnostics();
  shortcut = ourShortcut();
  ASSERT_TRUE(shortcut) << diagnostics();
  EXPECT_EQ(shortcut->component, "/component/KavunaRuro");
  EXPECT_EQ(shortcut->keys, std::vector<int>{kToggleKeys});
  EXPECT_FALSE(std::filesystem::exists(openedLog())) << fileText(openedLog()) << diagnostics();
  std::string status;
  invoke(*shortcut);
  EXPECT_TRUE(statusIs("起きている・画面も\n", status)) << status << diagnostics();
}

// Plasma's own shell on Wayland: its system tray reads the item at each
// start, and no start opens the shortcut settings.
TEST_F(RealPlasmaWayland, TheShellShowsTheItemAndNoStartOpensTheShortcutSettings) {
  for (const char* which : {"first", "second"}) {
    SCOPED_TRACE(which);
    BusMonitor monitor;
    const auto started = std::chrono::steady_clock::now();
    launch();
    const std::string app = RunningApp::owner(bus_.get());
    ASSERT_TRUE(eventually([&] { return shellReadTheItem(monitor, app); }))
        << "plasmashell (" << shellName_ << ") did not read the item of " << app << ", "
        << host_->service() << "; it called:\n"
        << shellCalls(monitor);
    std::cout << "[ measured ] start → read by Plasma's tray (Wayland), " << which << " start: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms\n";
    EXPECT_EQ(shortcutRow(), "ショートカット ⌃⌥⌘W") << diagnostics();
    app_->process().stop();
  }
  EXPECT_FALSE(std::filesystem::exists(openedLog())) << fileText(openedLog()) << diagnostics();
}

}  // namespace
}  // namespace kr::test
