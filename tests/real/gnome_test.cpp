// GNOME's own session manager (gnome-session) and, in one case, its
// ScreenSaver proxy (gsd-screensaver-proxy), headless on the harness's
// private session bus, against the built application: while a session runs
// gnome-session says that suspend (4) and idle (8) are inhibited, by one
// inhibitor each named after the application; a stop ends both; so does the
// application's death, within a second.
//
// What others hold there: a plain client's inhibitors show in --others and
// in the menu (when it opens), the application's own never do, and a
// service that does not answer holds neither up.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/real/gnome_session.h"
#include "tests/real/hold_client.h"
#include "tests/support/bus_names.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"
#include "tests/support/real_service.h"

namespace kr::test {
namespace {

using ::testing::UnorderedElementsAre;

constexpr const char* kScreenSaverProxy = "/usr/libexec/gsd-screensaver-proxy";
constexpr std::uint32_t kSuspend = 4;
constexpr std::uint32_t kIdle = 8;

const GnomeInhibitor kSystemKept{"KavunaRuro", "起きている", kSuspend};
const GnomeInhibitor kDisplayKept{"KavunaRuro", "画面も起きている", kIdle};

struct Desktop {
  const char* label;
  bool proxy;  // gsd-screensaver-proxy runs beside gnome-session
};

std::ostream& operator<<(std::ostream& os, const Desktop& d) { return os << d.label; }

const Desktop kDesktops[] = {
    // A session whose ScreenSaver proxy is missing (or has not come up yet).
    {"SessionManagerAlone", false},
    // A full GNOME session: the display must still be kept once, not twice.
    {"WithScreenSaverProxy", true},
};

class RealGnome : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    if (!installed(kGnomeSessionBinary))
      GTEST_SKIP() << kGnomeSessionBinary << " is not installed (scripts/deps.sh installs it)";
    if (GetParam().proxy && !installed(kScreenSaverProxy))
      GTEST_SKIP() << kScreenSaverProxy << " is not installed (scripts/deps.sh installs it)";
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    gnome_ = std::make_unique<GnomeSession>();
    ASSERT_TRUE(gnome_->up()) << "gnome-session did not come up:\n" << gnome_->service().log();
    if (GetParam().proxy) {
      // It registers with the session manager as it starts, so it comes second.
      proxy_ = std::make_unique<RealService>("screensaver-proxy",
                                             std::vector<std::string>{kScreenSaverProxy},
                                             std::vector<std::string>{"XDG_CURRENT_DESKTOP=GNOME"});
      ASSERT_TRUE(waitForBusName(bus_.get(), "org.freedesktop.ScreenSaver", kAppTimeout))
          << "gsd-screensaver-proxy did not come up:\n"
          << proxy_->log();
    }
    writeSettings({{"startAtLaunch", "false"}, {"display", "true"}});
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  void TearDown() override {
    app_.reset();
    proxy_.reset();
    gnome_.reset();
  }

  void start() {
    const CommandResult r = runCommand({"--start"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // gnome-session keeps suspend and idle inhibited, each by one inhibitor of
  // the application's.
  void expectKept() {
    std::optional<std::vector<GnomeInhibitor>> listed;
    EXPECT_TRUE(eventually([&] {
      listed = gnomeInhibitors(bus_.get());
      return listed && listed->size() >= 2;
    })) << "inhibitors: "
        << ::testing::PrintToString(listed);
    ASSERT_TRUE(listed);
    EXPECT_THAT(*listed, UnorderedElementsAre(kSystemKept, kDisplayKept));
    EXPECT_EQ(isInhibited(bus_.get(), kSuspend), true);
    EXPECT_EQ(isInhibited(bus_.get(), kIdle), true) << "the display is not kept";
    EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
  }

  // Nothing is inhibited any more.
  void expectNoneWithin(std::chrono::milliseconds timeout) {
    std::optional<std::vector<GnomeInhibitor>> listed;
    EXPECT_TRUE(eventually(
        [&] {
          listed = gnomeInhibitors(bus_.get());
          return listed && listed->empty();
        },
        timeout))
        << "inhibitors: " << ::testing::PrintToString(listed);
    EXPECT_EQ(isInhibited(bus_.get(), kSuspend), false);
    EXPECT_EQ(isInhibited(bus_.get(), kIdle), false);
  }

  Bus bus_;
  std::unique_ptr<GnomeSession> gnome_;
  std::unique_ptr<RealService> proxy_;
  std::unique_ptr<RunningApp> app_;
};

TEST_P(RealGnome, ASessionInhibitsSuspendAndIdleUntilItStops) {
  ASSERT_EQ(gnomeInhibitors(bus_.get()), std::vector<GnomeInhibitor>{});
  start();
  expectKept();

  const CommandResult stop = runCommand({"--stop"});
  EXPECT_EQ(stop.status, 0) << stop.err;
  expectNoneWithin(kAppTimeout);
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "asleep");
}

TEST_P(RealGnome, TheApplicationsDeathEndsItsInhibitions) {
  start();
  expectKept();

  ASSERT_TRUE(app_->process().kill(SIGKILL));
  ASSERT_TRUE(app_->process().wait(std::chrono::seconds(10)));
  expectNoneWithin(std::chrono::seconds(1));
}

std::string desktopLabel(const ::testing::TestParamInfo<Desktop>& desktop) {
  return desktop.param.label;
}

INSTANTIATE_TEST_SUITE_P(Desktops, RealGnome, ::testing::ValuesIn(kDesktops), desktopLabel);

// Inhibitors of a program that is no KavunaRuro: the display (8) under a
// desktop entry id, the system (4), and logging out only (1), which keeps
// nothing awake.
constexpr const char* kGnomeHolds =
    "sm = session.get_object('org.gnome.SessionManager', '/org/gnome/SessionManager')\n"
    "for app, why, flags in [('org.example.Player', 'playing', 8), ('backup-tool', 'copying', 4),\n"
    "                        ('editor', 'unsaved', 1)]:\n"
    "    sm.Inhibit(app, dbus.UInt32(0), why, dbus.UInt32(flags),\n"
    "               dbus_interface='org.gnome.SessionManager')\n";

const std::vector<std::string> kGnomeListed{"system\tbackup-tool\tcopying\tgnome-session",
                                            "display\tプレーヤー\tplaying\tgnome-session"};
constexpr const char* kOthersRow = "ほかに起こしているもの（2）";

class GnomeOthers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed(kGnomeSessionBinary))
      GTEST_SKIP() << kGnomeSessionBinary << " is not installed (scripts/deps.sh installs it)";
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    ASSERT_TRUE(watcher_->ready());
    gnome_ = std::make_unique<GnomeSession>("gnome-session-others");
    ASSERT_TRUE(gnome_->up()) << "gnome-session did not come up:\n" << gnome_->service().log();
    // The player's entry names it.
    const std::filesystem::path apps =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(apps);
    std::ofstream(apps / "org.example.Player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Player\nName[ja]=プレーヤー\nExec=player\n";
    writeSettings({{"startAtLaunch", "false"}, {"display", "true"}});
    app_ = std::make_unique<RunningApp>();
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    host_ = std::make_unique<TrayHost>(bus_.get());
    ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout));
    // The application's own inhibitors are there throughout.
    const CommandResult r = runCommand({"--start"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(eventually([&] {
      const auto listed = gnomeInhibitors(bus_.get());
      return listed && listed->size() == 2;
    }));
  }

  void TearDown() override {
    app_.reset();
    gnome_.reset();
    watcher_.reset();
  }

  // The menu's others row, GetLayout after GetLayout, until `done` holds
  // for it (null: no such row) or the time is up.
  template <typename Done>
  bool menuSoon(Done done, std::chrono::milliseconds timeout) {
    return eventually(
        [&] {
          const std::optional<MenuRow> menu = host_->layout(false);
          return menu && done(menu->child(kOthersRow), *menu);
        },
        timeout);
  }

  Bus bus_;
  std::unique_ptr<MockService> watcher_;
  std::unique_ptr<GnomeSession> gnome_;
  std::unique_ptr<RunningApp> app_;
  std::unique_ptr<TrayHost> host_;
};

TEST_F(GnomeOthers, AClientsInhibitorsAreListedAndTheApplicationsNeverAre) {
  bool matched = false;
  std::vector<std::string> listed = othersSoon({}, matched);
  EXPECT_TRUE(matched) << "only the application holds, yet --others lists: "
                       << ::testing::PrintToString(listed);

  HoldClient client("gnome", kGnomeHolds);
  ASSERT_TRUE(client.holding()) << client.output();
  listed = othersSoon(kGnomeListed, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed);
  const CommandResult json = runCommand({"--others", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(
      json.out,
      R"([{"kind":"system","program":"backup-tool","reason":"copying","service":"gnome-session"},)"
      R"({"kind":"display","program":"プレーヤー","reason":"playing","service":"gnome-session"}])"
      "\n");

  client.stop();
  listed = othersSoon({}, matched);
  EXPECT_TRUE(matched) << "the client has gone, yet --others lists: "
                       << ::testing::PrintToString(listed);
}

TEST_F(GnomeOthers, TheMenuShowsWhatOthersHoldWhenItOpens) {
  std::optional<MenuRow> menu = host_->layout();
  ASSERT_TRUE(menu);
  EXPECT_FALSE(menu->child(kOthersRow));

  HoldClient client("gnome", kGnomeHolds);
  ASSERT_TRUE(client.holding()) << client.output();
  // Read only when the menu opens: until then the rows stay as they were.
  menu = host_->layout(false);
  ASSERT_TRUE(menu);
  EXPECT_FALSE(menu->child(kOthersRow)) << "read while the menu was closed";

  ASSERT_TRUE(host_->layout());
  EXPECT_TRUE(menuSoon(
      [](const MenuRow* row, const MenuRow& all) {
        return row && all.labels().at(1) == kOthersRow &&
               row->labels() == std::vector<std::string>{"backup-tool：copying",
                                                         "プレーヤー：playing（画面も）"} &&
               !row->children[0].enabled && !row->children[1].enabled;
      },
      std::chrono::seconds(5)))
      << ::testing::PrintToString(host_->layout(false)->labels());

  client.stop();
  ASSERT_TRUE(eventually([&] {
    const auto listed = gnomeInhibitors(bus_.get());
    return listed && listed->size() == 2;
  }));
  ASSERT_TRUE(host_->layout());
  EXPECT_TRUE(
      menuSoon([](const MenuRow* row, const MenuRow&) { return !row; }, std::chrono::seconds(5)))
      << "the row stays after the client has gone";
}

TEST_F(GnomeOthers, AServiceThatDoesNotAnswerHoldsNothingUp) {
  // A power manager whose GetInhibitors never answers.
  const auto hanging = startDouble(kPowerManagement, R"({"hang": true})");
  ASSERT_TRUE(hanging->ready());
  HoldClient client("gnome", kGnomeHolds);
  ASSERT_TRUE(client.holding()) << client.output();

  const auto opened = std::chrono::steady_clock::now();
  const std::optional<MenuRow> menu = host_->layout();
  const auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(menu);
  EXPECT_LT(shown - opened, std::chrono::milliseconds(200)) << "the menu waited to open";
  EXPECT_TRUE(menuSoon([](const MenuRow* row, const MenuRow&) { return row != nullptr; },
                       std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(1))
      << "the row waited for the service that does not answer";

  const auto asked = std::chrono::steady_clock::now();
  bool matched = false;
  const std::vector<std::string> listed = othersSoon(kGnomeListed, matched);
  EXPECT_TRUE(matched) << ::testing::PrintToString(listed);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2))
      << "--others waited for the service that does not answer";
}

}  // namespace
}  // namespace kr::test
