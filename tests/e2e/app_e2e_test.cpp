// The built application on private buses, driven the way a desktop drives
// it: a tray host reads its item and menu and clicks rows, doubles of the
// desktop services record what it asks of them.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "linux/bus/bus.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/rival_process.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kr::test {
namespace {

// One periodic check is at most 13 s away; leave room for a slow machine.
constexpr auto kCheckTimeout = std::chrono::seconds(40);

// The environment that runs the application on a wall clock the test moves:
// the wall clock follows the offset in `file`; the monotonic and boot-time
// clocks, which the loop's timers and the sleep detection use, stay real,
// and so do the timers themselves.
std::vector<std::string> movableClock(const fs::path& file) {
  std::ofstream(file) << "+0\n";
  return {std::string("LD_PRELOAD=") + KR_WALL_CLOCK_PRELOAD,
          "KR_WALL_CLOCK_OFFSET_FILE=" + file.string()};
}

// Seconds since the machine started, as the application's timers count them.
long long uptimeSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

void moveClock(const fs::path& file, long long seconds) {
  ASSERT_TRUE(writeFileAtomically(file, "+" + std::to_string(seconds) + "\n"));
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

class AppE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    // The display kind goes on to the ScreenSaver double.
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    screensaver_ = startDouble(kScreenSaver);
    logind_ = startDouble(kLogind);
  }
  static void TearDownTestSuite() {
    notifications_.reset();
    watcher_.reset();
    gnome_.reset();
    screensaver_.reset();
    logind_.reset();
  }

  void SetUp() override {
    for (MockService* m :
         {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get(), logind_.get()})
      ASSERT_TRUE(m && m->ready()) << (m ? m->name() : "a double") << " did not start";
    fs::remove_all(settingsFile().parent_path());
    fs::remove_all(autostartEntry().parent_path());
    BusError error;
    sd_bus_call_method(notifications_->bus(), "org.freedesktop.Notifications",
                       "/org/freedesktop/Notifications", "org.freedesktop.DBus.Mock", "ClearCalls",
                       error.get(), nullptr, "");
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    host_ = std::make_unique<TrayHost>(bus_.get());
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  // Starts the application and finds its tray item.
  void launch(const std::vector<std::string>& env = {}) {
    adopt(std::make_unique<RunningApp>(env));
  }

  // Takes over an application started by the test and finds its tray item.
  void adopt(std::unique_ptr<RunningApp> app) {
    app_ = std::move(app);
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
    unique_ = RunningApp::owner(bus_.get());
    ASSERT_TRUE(host_->findItem(unique_, kAppTimeout)) << "no tray item was registered";
  }

  std::vector<Posted> posted() {
    auto shown = postedNotifications(notifications_->bus());
    EXPECT_TRUE(shown) << "the notification double did not answer";
    return shown ? *shown : std::vector<Posted>{};
  }

  // Inhibitions that the application holds at a session double.
  size_t held(const MockService& service) {
    size_t n = 0;
    if (auto all = grants(service))
      for (const Grant& g : *all) n += g.sender == unique_;
    return n;
  }

  bool holdsDelayLock() {
    if (auto all = grants(*logind_))
      for (const Grant& g : *all)
        if (g.what == "sleep" && g.mode == "delay" && static_cast<pid_t>(g.pid) == app_->pid())
          return true;
    return false;
  }

  void emitPrepareForSleep(bool start) {
    BusError error;
    ASSERT_GE(sd_bus_call_method(logind_->bus(), "org.freedesktop.login1",
                                 "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                                 "EmitPrepareForSleep", error.get(), nullptr, "b", start),
              0)
        << error.message();
  }

  // The notifications about a session's end; rivals that other tests run
  // may be reported too.
  std::vector<Posted> endings() {
    std::vector<Posted> out;
    for (const Posted& p : posted())
      if (p.summary != "二重") out.push_back(p);
    return out;
  }

  // A 15-minute session whose end has passed: it ends with exactly one
  // notice that the time is up, lets go of its holds, and counts no more
  // than its length.
  void expectOneTimeUpEnding(const char* after) {
    ASSERT_TRUE(eventually([&] { return !endings().empty(); }, kCheckTimeout))
        << "no notification after " << after;
    EXPECT_EQ(waitForTooltip("眠れる"), "眠れる");
    EXPECT_EQ(host_->stringProperty("IconName"), "kavunaruro-asleep-symbolic");
    EXPECT_TRUE(eventually([&] { return held(*gnome_) + held(*screensaver_) == 0; }));
    ASSERT_TRUE(app_->process().kill(SIGTERM));
    ASSERT_EQ(app_->process().wait(kAppTimeout), 0);
    const std::vector<Posted> shown = endings();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].summary, "眠れる");
    EXPECT_EQ(shown[0].body, "時間切れ");
    const std::string total = storedSettings()["statTotal"];
    EXPECT_LE(total.empty() ? 0 : std::stod(total), 15 * 60);
  }

  // How many "二重" notifications name `body`.
  long rivalReports(const std::string& body) {
    const std::vector<Posted> shown = posted();
    return std::count_if(shown.begin(), shown.end(),
                         [&](const Posted& p) { return p.summary == "二重" && p.body == body; });
  }

  std::string waitForTooltip(const std::string& part) {
    return host_->waitForTooltip([&](const std::string& t) { return contains(t, part); },
                                 kAppTimeout);
  }

  static inline std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_,
      logind_;
  Bus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RunningApp> app_;
  std::string unique_;
};

TEST_F(AppE2E, LaunchStartsASessionWithTheDefaultSettings) {
  launch();
  // The grants arrive after the first drawing; the item follows them.
  EXPECT_EQ(host_->waitForTooltip([](const std::string& t) { return t == "起きている・画面も"; },
                                  kAppTimeout),
            "起きている・画面も");
  EXPECT_EQ(host_->stringProperty("IconName"), "kavunaruro-display-symbolic");
  // Bitmaps too, for hosts that take only pixels: its drawing module was found.
  EXPECT_EQ(host_->pixmapCount(), 5);
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 1 && held(*screensaver_) == 1; }));

  const auto menu = host_->layout();
  ASSERT_TRUE(menu);
  const std::vector<std::string> expected = {
      "起きている・画面も", "-", "停止", "時間", "画面も", "-", "設定", "記録", "-", "閉じる"};
  EXPECT_EQ(menu->labels(), expected);
  EXPECT_FALSE(menu->children.front().enabled);
  ASSERT_TRUE(menu->at({"停止"}) && menu->at({"時間", "無期限"}) && menu->at({"画面も"}));
  EXPECT_EQ(menu->at({"停止"})->iconName, "media-playback-stop-symbolic");
  EXPECT_EQ(menu->at({"時間", "無期限"})->toggleState, 1);
  EXPECT_EQ(menu->at({"画面も"})->toggleState, 1);
  EXPECT_TRUE(menu->at({"記録", "回数　1回"}));
  EXPECT_EQ(storedSettings()["statCount"], "1");
}

TEST_F(AppE2E, WithoutTheStartAtLaunchItSleepsUntilStarted) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  // The first redraw follows the registration on the loop.
  EXPECT_EQ(waitForTooltip("眠れる"), "眠れる");
  EXPECT_EQ(host_->stringProperty("IconName"), "kavunaruro-asleep-symbolic");
  auto menu = host_->layout();
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->children.front().label, "眠れる");
  ASSERT_TRUE(menu->at({"開始"}));
  EXPECT_EQ(menu->at({"開始"})->iconName, "media-playback-start-symbolic");
  EXPECT_FALSE(menu->at({"延長"}));
  for (const MenuRow& row : menu->at({"時間"})->children)
    EXPECT_NE(row.toggleState, 1) << row.label;
  EXPECT_EQ(held(*gnome_), 0u);
  EXPECT_FALSE(storedSettings().count("statCount"));

  ASSERT_TRUE(host_->click({"開始"}));
  EXPECT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 1 && held(*screensaver_) == 1; }));
  EXPECT_TRUE(eventually([] { return storedSettings()["statCount"] == "1"; }));
}

TEST_F(AppE2E, ActivatingTheItemToggles) {
  launch();
  ASSERT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  ASSERT_TRUE(host_->activate("Activate"));
  EXPECT_EQ(waitForTooltip("眠れる"), "眠れる");
  EXPECT_TRUE(eventually([&] { return held(*gnome_) == 0 && held(*screensaver_) == 0; }));
  ASSERT_TRUE(host_->activate("SecondaryActivate"));
  EXPECT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  // A session the user ends posts nothing.
  const std::vector<Posted> shown = posted();
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(),
                           [](const Posted& p) { return p.summary == "眠れる"; }));
}

struct SettingRow {
  std::vector<std::string_view> path;
  const char* key;
  const char* stored;
};

TEST_F(AppE2E, SettingRowsChangeTheStoredPreferences) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  const SettingRow rows[] = {
      {{"画面も"}, "display", "false"},
      {{"設定", "起動時に開始"}, "startAtLaunch", "true"},
      {{"設定", "復帰時に開始"}, "startOnRuro", "false"},
      {{"設定", "自動で開始", "再生中"}, "whileMedia", "true"},
      {{"設定", "電池で停止", "30%"}, "batteryLimit", "30"},
      {{"設定", "電池で停止", "なし"}, "batteryLimit", "0"},
      {{"設定", "開始の長さ", "2時間"}, "defaultMinutes", "120"},
      {{"設定", "ショートカット*"}, "hotkey", "false"},
  };
  for (const SettingRow& row : rows) {
    SCOPED_TRACE(row.key);
    auto menu = host_->layout();
    ASSERT_TRUE(menu);
    const MenuRow* target = &*menu;
    for (std::string_view label : row.path) target = target ? target->child(label) : nullptr;
    ASSERT_TRUE(target) << "row not found";
    ASSERT_TRUE(host_->clickId(target->id));
    EXPECT_TRUE(eventually([&] { return storedSettings()[row.key] == row.stored; }))
        << "stored: " << storedSettings()[row.key];
    // The next opening shows the new state.
    menu = host_->layout();
    ASSERT_TRUE(menu);
    const MenuRow* after = &*menu;
    for (std::string_view label : row.path) after = after ? after->child(label) : nullptr;
    ASSERT_TRUE(after);
    if (after->toggleType == "checkmark") {
      EXPECT_EQ(after->toggleState, std::string(row.stored) == "true" ? 1 : 0);
    } else {
      EXPECT_EQ(after->toggleType, "radio");
      EXPECT_EQ(after->toggleState, 1);
    }
  }
  // The display preference alone changes nothing while no session runs.
  EXPECT_EQ(host_->tooltipTitle(), "眠れる");
  // With the shortcut off, the start row shows no key.
  EXPECT_TRUE(host_->layout()->at({"開始"})->shortcut.empty());
}

TEST_F(AppE2E, LengthsExtensionAndDisplay) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  ASSERT_TRUE(host_->click({"時間", "1時間"}));
  // Both grants arrive in the background, the display's perhaps last.
  std::string tip = waitForTooltip("起きている・画面も　残り");
  EXPECT_TRUE(tip.starts_with("起きている・画面も　残り1:00（")) << tip;
  EXPECT_TRUE(tip.ends_with("まで）")) << tip;
  auto menu = host_->layout();
  EXPECT_EQ(menu->at({"時間", "1時間"})->toggleState, 1);
  ASSERT_TRUE(menu->at({"延長"}));
  EXPECT_EQ(menu->at({"延長"})->iconName, "list-add-symbolic");

  ASSERT_TRUE(host_->click({"延長", "15分"}));
  tip = waitForTooltip("残り1:15");
  EXPECT_TRUE(contains(tip, "残り1:15")) << tip;
  menu = host_->layout();
  for (const MenuRow& row : menu->at({"時間"})->children)
    EXPECT_NE(row.toggleState, 1) << row.label << " is checked after an extension";

  ASSERT_TRUE(host_->click({"画面も"}));
  EXPECT_TRUE(eventually([&] { return held(*screensaver_) == 0; }));
  tip = waitForTooltip("起きている　");
  EXPECT_TRUE(tip.starts_with("起きている　残り")) << tip;
  EXPECT_EQ(held(*gnome_), 1u);

  ASSERT_TRUE(host_->click({"時間", "無期限"}));
  EXPECT_EQ(
      host_->waitForTooltip([](const std::string& t) { return t == "起きている"; }, kAppTimeout),
      "起きている");
  EXPECT_FALSE(host_->layout()->at({"延長"}));
  EXPECT_EQ(storedSettings()["statCount"], "1");
}

TEST_F(AppE2E, TheClockTimeRowStartsASessionUntilTheChosenTime) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  // Two hours and some minutes ahead, on the picker's five-minute steps.
  const std::time_t target = std::time(nullptr) + 2 * 3600 + 20 * 60;
  std::tm tm{};
  ::localtime_r(&target, &tm);
  const int minute = tm.tm_min / 5 * 5;
  const std::string hourRow = std::to_string(tm.tm_hour) + "時";
  const std::string minuteRow = (minute < 10 ? "0" : "") + std::to_string(minute) + "分";
  char expected[16];
  std::snprintf(expected, sizeof expected, "%d:%02d", tm.tm_hour, minute);

  ASSERT_TRUE(host_->click({"時間", "時刻*", "時", hourRow}));
  ASSERT_TRUE(host_->click({"時間", "時刻*", "分", minuteRow}));
  auto menu = host_->layout();
  const MenuRow* picker = menu->at({"時間", "時刻*"});
  ASSERT_TRUE(picker);
  // The choice survives the openings in between.
  EXPECT_EQ(picker->label, std::string("時刻　") + expected);

  ASSERT_TRUE(host_->click({"時間", "時刻*", "この時刻まで"}));
  const std::string tip = waitForTooltip("まで）");
  EXPECT_TRUE(tip.ends_with(std::string("（") + expected + "まで）")) << tip;
  menu = host_->layout();
  ASSERT_TRUE(menu->at({"延長"}));
  for (const MenuRow& row : menu->at({"時間"})->children)
    EXPECT_NE(row.toggleState, 1) << row.label;
}

TEST_F(AppE2E, TheLoginItemRowWritesAndRemovesTheAutostartEntry) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 0);

  ASSERT_TRUE(host_->click({"設定", "ログイン時に起動"}));
  ASSERT_TRUE(eventually([] { return fs::exists(autostartEntry()); }));
  const auto entry = readFile(autostartEntry());
  ASSERT_TRUE(entry);
  EXPECT_TRUE(contains(*entry, "\nExec=" + fs::canonical(KR_EXECUTABLE).string() + "\n")) << *entry;
  EXPECT_TRUE(contains(*entry, "\nX-GNOME-Autostart-enabled=true\n"));
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 1);

  ASSERT_TRUE(host_->click({"設定", "ログイン時に起動"}));
  EXPECT_TRUE(eventually([] { return !fs::exists(autostartEntry()); }));
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 0);

  // An entry the desktop hid counts as off: choosing the row writes it anew.
  fs::create_directories(autostartEntry().parent_path());
  std::ofstream(autostartEntry()) << "[Desktop Entry]\nExec=/elsewhere\nHidden=true\n";
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 0);
  ASSERT_TRUE(host_->click({"設定", "ログイン時に起動"}));
  EXPECT_TRUE(eventually([] { return !contains(*readFile(autostartEntry()), "Hidden"); }));
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 1);
}

TEST_F(AppE2E, ALoginItemThatCannotBeWrittenStaysOff) {
  writeSettings({{"startAtLaunch", "false"}});
  fs::create_directories(autostartEntry().parent_path().parent_path());
  std::ofstream(autostartEntry().parent_path()) << "not a folder";
  launch();
  ASSERT_TRUE(host_->click({"設定", "ログイン時に起動"}));
  // The row reads the entry afresh and still finds none; the app goes on.
  EXPECT_EQ(host_->layout()->at({"設定", "ログイン時に起動"})->toggleState, 0);
  EXPECT_TRUE(fs::is_regular_file(autostartEntry().parent_path()));
  EXPECT_TRUE(app_->process().running());
  EXPECT_FALSE(app_->process().wait(0ms));
}

// Quitting, SIGTERM, SIGINT and SIGHUP (a closed terminal): the session ends with the user's
// reason, the inhibitions are given back by the application itself before it goes (not merely
// dropped by the services when its connection closes).
struct Ending {
  const char* name;
  int signal;  // 0: the quit row
};

class AppEnding : public AppE2E, public ::testing::WithParamInterface<Ending> {};

TEST_P(AppEnding, ReleasesTheInhibitionsBeforeTheProcessEnds) {
  launch();
  ASSERT_TRUE(eventually([&] { return held(*gnome_) == 1 && held(*screensaver_) == 1; }));
  // The services list a grant before its answer reaches the application: only
  // once the item shows both kinds does the application know what to give back.
  ASSERT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  if (GetParam().signal)
    ASSERT_TRUE(app_->process().kill(GetParam().signal));
  else
    ASSERT_TRUE(host_->click({"閉じる"}));
  EXPECT_EQ(app_->process().wait(kAppTimeout), 0);

  std::vector<std::string> order;
  for (const Seen& s : monitor.drain()) {
    if (s.sender == unique_ && (s.member == "Uninhibit" || s.member == "UnInhibit"))
      order.push_back(s.member);
    if (s.member == "NameOwnerChanged" && s.arg0 == unique_) order.push_back("gone");
  }
  const std::vector<std::string> expected = {"Uninhibit", "UnInhibit", "gone"};
  EXPECT_EQ(order, expected);
  EXPECT_EQ(held(*gnome_) + held(*screensaver_), 0u);
  // The session's time is counted before the process goes.
  const std::string total = storedSettings()["statTotal"];
  EXPECT_GT(total.empty() ? 0.0 : std::stod(total), 0.0);
  const std::vector<Posted> shown = posted();
  EXPECT_TRUE(std::none_of(shown.begin(), shown.end(),
                           [](const Posted& p) { return p.summary == "眠れる"; }));
}

INSTANTIATE_TEST_SUITE_P(Endings, AppEnding,
                         ::testing::Values(Ending{"quit", 0}, Ending{"SIGTERM", SIGTERM},
                                           Ending{"SIGINT", SIGINT}, Ending{"SIGHUP", SIGHUP}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(AppE2E, ASecondCopyLeavesAtOnce) {
  writeSettings({{"startAtLaunch", "false"}});
  launch();
  RunningApp second;
  EXPECT_EQ(second.process().wait(kAppTimeout), 0);
  EXPECT_EQ(RunningApp::ownerPid(bus_.get()), app_->pid());
  EXPECT_TRUE(app_->process().running());
}

TEST_F(AppE2E, OfTwoCopiesStartedTogetherExactlyOneRuns) {
  writeSettings({{"startAtLaunch", "false"}});
  RunningApp first, second;
  ASSERT_TRUE(eventually([&] { return RunningApp::ownerPid(bus_.get()) > 0; }));
  RunningApp& loser = RunningApp::ownerPid(bus_.get()) == first.pid() ? second : first;
  RunningApp& winner = &loser == &first ? second : first;
  EXPECT_EQ(loser.process().wait(kAppTimeout), 0);
  EXPECT_EQ(RunningApp::ownerPid(bus_.get()), winner.pid());
  EXPECT_FALSE(winner.process().wait(500ms)) << "the copy that owns the name ended";
}

TEST_F(AppE2E, WithoutASessionBusItSaysSoAndFails) {
  const fs::path err = testDir() / "stderr.txt";
  RunningApp app({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (testDir() / "no-bus").string()},
                 err.string());
  EXPECT_EQ(app.process().wait(kAppTimeout), 1);
  const std::string text = readFile(err).value_or("");
  EXPECT_TRUE(text.starts_with("kavunaruro: cannot connect to the session bus: ")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(AppE2E, LaunchNotificationsFollowThePermissionAnswerRivalFirst) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  // Without a display the hot key cannot be registered: with rivals
  // running, the launch posts both notifications, the rivals first.
  ChildProcess rival = startProgramNamed("info.marcel-dierkes.KeepingYouAwake");
  ChildProcess other = startProgramNamed("com.if.Amphetamine");
  ASSERT_GT(rival.pid(), 0);
  ASSERT_GT(other.pid(), 0);
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  launch();
  ASSERT_TRUE(eventually([&] { return posted().size() >= 2; }));
  const std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "二重");
  EXPECT_EQ(shown[0].body, "Amphetamine・KeepingYouAwake");
  EXPECT_EQ(shown[1].summary, "⌃⌥⌘W は使えません");
  EXPECT_EQ(shown[1].body, "ほかのアプリが使っています");
  auto hint = [](const Posted& p, const char* key) {
    const auto it = p.hints.find(key);
    return it == p.hints.end() ? std::string("(none)") : it->second;
  };
  for (const Posted& p : shown) {
    EXPECT_EQ(p.appName, "KavunaRuro");
    EXPECT_EQ(p.replacesId, 0u);
    EXPECT_EQ(p.icon, "org.kavunaruro.KavunaRuro");
    EXPECT_TRUE(p.actions.empty());
    EXPECT_EQ(hint(p, "desktop-entry"), "org.kavunaruro.KavunaRuro");
    EXPECT_EQ(hint(p, "sound-name"), "message-new-instant");
    EXPECT_EQ(p.expire, -1);
  }
  // Asked first, posted after the answer.
  const std::string daemon = nameOwner(bus_.get(), "org.freedesktop.Notifications");
  std::vector<std::string> order;
  for (const Seen& s : monitor.drain()) {
    if (s.sender == unique_ && (s.member == "GetCapabilities" || s.member == "Notify"))
      order.push_back(s.member);
    if (s.sender == daemon && s.destination == unique_ && s.type == SD_BUS_MESSAGE_METHOD_RETURN)
      order.push_back("answer");
  }
  const std::vector<std::string> expected = {"GetCapabilities", "answer", "Notify", "Notify"};
  EXPECT_EQ(order, expected);
  // The menu lists the rival.
  const auto menu = host_->layout();
  ASSERT_TRUE(menu);
  const MenuRow* row = menu->child("二重：*");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->label, "二重：Amphetamine・KeepingYouAwake");
  EXPECT_FALSE(row->enabled);
  EXPECT_EQ(row->iconName, "dialog-warning-symbolic");
}

TEST_F(AppE2E, WithNothingToReportTheLaunchPostsNothing) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  writeSettings({{"hotkey", "false"}});
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  launch();
  // The question is still asked.
  ASSERT_TRUE(eventually([&] {
    for (const Seen& s : monitor.drain(50ms))
      if (s.sender == unique_ && s.member == "GetCapabilities") return true;
    return false;
  }));
  // Quitting flushes whatever the launch would have posted.
  ASSERT_TRUE(host_->click({"閉じる"}));
  ASSERT_EQ(app_->process().wait(kAppTimeout), 0);
  EXPECT_TRUE(posted().empty());
}

TEST_F(AppE2E, ARivalStartedLaterIsReportedByTheProcessCheck) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  launch();
  ChildProcess rival = startProgramNamed("com.sindresorhus.Lungo");
  auto lungo = [&] {
    const std::vector<Posted> shown = posted();
    return std::count_if(shown.begin(), shown.end(),
                         [](const Posted& p) { return p.summary == "二重" && p.body == "Lungo"; });
  };
  ASSERT_TRUE(eventually([&] { return lungo() > 0; }, kCheckTimeout));
  EXPECT_EQ(lungo(), 1);
}

TEST_F(AppE2E, ARivalLaunchedLaterIsReportedFromTheUserManagersUnits) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  MockService manager("org.freedesktop.systemd1",
                      std::string(KR_SOURCE_DIR) + "/tests/e2e/systemd_user_manager.py");
  ASSERT_TRUE(manager.ready());
  launch();
  // Launches are reported only to subscribers.
  auto subscribed = [&] {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(manager.bus(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                           "org.freedesktop.DBus.Mock", "GetMethodCalls", error.get(), &reply, "s",
                           "Subscribe") < 0)
      return false;
    BusMessage owned(reply);
    return sd_bus_message_enter_container(reply, 'a', "(tav)") > 0 &&
           sd_bus_message_enter_container(reply, 'r', "tav") > 0;
  };
  ASSERT_TRUE(eventually(subscribed));
  auto unitNew = [&](const char* unit) {
    BusError error;
    EXPECT_GE(sd_bus_call_method(manager.bus(), "org.freedesktop.systemd1",
                                 "/org/freedesktop/systemd1", "org.freedesktop.DBus.Mock",
                                 "EmitUnitNew", error.get(), nullptr, "s", unit),
              0);
  };
  unitNew("app-gnome-org.gnome.Terminal-4711.scope");  // not a rival
  unitNew("session-3.scope");                          // not an application
  unitNew("app-gnome-com.if.Amphetamine-4712.scope");
  unitNew(R"(app-flatpak-caffeine\x2dng-4713.scope)");
  unitNew("app-com.lightheadsw.Caffeine@0123abcd.service");
  ASSERT_TRUE(eventually([&] { return posted().size() >= 3; }));
  const std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].body, "Amphetamine");
  EXPECT_EQ(shown[1].body, "Caffeine");
  // The same rival again is reported again.
  EXPECT_EQ(shown[2].body, "Caffeine");
  for (const Posted& p : shown) EXPECT_EQ(p.summary, "二重");
}

TEST_F(AppE2E, SleepReleasesTheDelayLockAndWakeTakesItAgain) {
  launch();
  ASSERT_TRUE(eventually([&] { return holdsDelayLock(); })) << "no delay lock at launch";
  ASSERT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  emitPrepareForSleep(true);
  BusError error;
  sd_bus_message* reply = nullptr;
  ASSERT_GE(sd_bus_call_method(logind_->bus(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.DBus.Mock", "WaitUntilReleased", error.get(),
                               &reply, "ssu", "sleep", "delay", 20000u),
            0);
  BusMessage owned(reply);
  int released = 0;
  ASSERT_GE(sd_bus_message_read(reply, "b", &released), 0);
  EXPECT_TRUE(released) << "the delay lock was kept through the sleep";
  emitPrepareForSleep(false);
  EXPECT_TRUE(eventually([&] { return holdsDelayLock(); })) << "no delay lock after the wake";
  // The session runs on through the sleep.
  EXPECT_EQ(host_->tooltipTitle(), "起きている・画面も");
  EXPECT_EQ(held(*gnome_), 1u);
}

TEST_F(AppE2E, TimeAsleepIsNotCounted) {
  const fs::path clock = testDir() / "clock";
  launch(movableClock(clock));
  ASSERT_TRUE(eventually([&] { return holdsDelayLock(); }));
  ASSERT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return !holdsDelayLock(); }));
  // Asleep for 50 s, short enough that the statistics would count it.
  moveClock(clock, 50);
  emitPrepareForSleep(false);
  ASSERT_TRUE(eventually([&] { return holdsDelayLock(); }));
  ASSERT_TRUE(app_->process().kill(SIGTERM));
  ASSERT_EQ(app_->process().wait(kAppTimeout), 0);
  const double total = std::stod(storedSettings()["statTotal"]);
  EXPECT_GT(total, 0);
  EXPECT_LT(total, 30) << "the time asleep was counted";
}

TEST_F(AppE2E, ASessionWhoseEndPassesEndsWithOneNotification) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  const fs::path clock = testDir() / "clock";
  launch(movableClock(clock));
  ASSERT_TRUE(host_->click({"時間", "15分"}));
  ASSERT_TRUE(contains(waitForTooltip("残り"), "残り15分"));
  ASSERT_TRUE(eventually([&] { return held(*gnome_) == 1; }));
  // Further than the machine has been up: timers that moved with the wall
  // clock would be given a deadline before the boot, which the kernel refuses.
  moveClock(clock, 16 * 60 + uptimeSeconds());
  expectOneTimeUpEnding("the end passed");
}

TEST_F(AppE2E, ASessionWhoseEndPassedDuringASleepEndsAtTheWakeWithOneNotification) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}, {"startOnRuro", "false"}});
  const fs::path clock = testDir() / "clock";
  launch(movableClock(clock));
  ASSERT_TRUE(host_->click({"時間", "15分"}));
  ASSERT_TRUE(contains(waitForTooltip("残り"), "残り15分"));
  ASSERT_TRUE(eventually([&] { return held(*gnome_) == 1 && holdsDelayLock(); }));
  emitPrepareForSleep(true);
  ASSERT_TRUE(eventually([&] { return !holdsDelayLock(); }));
  moveClock(clock, 20 * 60);
  emitPrepareForSleep(false);
  expectOneTimeUpEnding("the wake");
}

TEST_F(AppE2E, WithoutLogindTheChecksSeeNoSleep) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  // A sleep seen where there was none would start a session at the "wake".
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}, {"startOnRuro", "true"}});
  launch({"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (testDir() / "no-system-bus").string()});
  ASSERT_EQ(waitForTooltip("眠れる"), "眠れる");
  // A rival started now is reported by the next check: proof that it ran.
  ChildProcess rival = startProgramNamed("caffeine-indicator");
  ASSERT_TRUE(eventually([&] { return rivalReports("Caffeine") > 0; }, kCheckTimeout));
  EXPECT_EQ(host_->tooltipTitle(), "眠れる");
  EXPECT_FALSE(storedSettings().count("statCount"));
  EXPECT_EQ(held(*gnome_), 0u);
}

TEST_F(AppE2E, AFailingEventLoopSaysSoAndFails) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  const fs::path err = testDir() / "loop-stderr.txt";
  const fs::path trigger = testDir() / "fail-timers";
  fs::remove(trigger);
  adopt(std::make_unique<RunningApp>(
      std::vector<std::string>{std::string("LD_PRELOAD=") + KR_WALL_CLOCK_PRELOAD,
                               "KR_FAIL_TIMERS_FILE=" + trigger.string()},
      err.string()));
  // From now on the kernel refuses the loop's timers; the next periodic
  // check arms one.
  std::ofstream(trigger) << "";
  const std::optional<int> status = app_->process().wait(kCheckTimeout);
  fs::remove(trigger);
  ASSERT_TRUE(status) << "the application went on without its timers";
  EXPECT_EQ(*status, 1);
  const std::string text = readFile(err).value_or("");
  EXPECT_TRUE(text.ends_with("kavunaruro: the event loop failed: Invalid argument\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(AppE2E, LoggingOutEndsItQuietly) {
  // A session bus of its own, which the test closes as a logout does.
  const fs::path socket = testDir() / "logout-bus.sock";
  ChildProcess daemon({"dbus-daemon",
                       std::string("--config-file=") + KR_SOURCE_DIR + "/tests/harness/bus.conf",
                       "--address=unix:path=" + socket.string(), "--nofork", "--nopidfile"});
  ASSERT_TRUE(eventually([&] { return fs::exists(socket); }));
  sd_bus* raw = nullptr;
  ASSERT_GE(sd_bus_new(&raw), 0);
  Bus bus(raw);
  ASSERT_GE(sd_bus_set_address(bus.get(), ("unix:path=" + socket.string()).c_str()), 0);
  ASSERT_GE(sd_bus_set_bus_client(bus.get(), 1), 0);
  ASSERT_GE(sd_bus_start(bus.get()), 0);

  writeSettings({{"hotkey", "false"}});
  const fs::path err = testDir() / "logout-stderr.txt";
  RunningApp app({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + socket.string()}, err.string());
  ASSERT_TRUE(app.waitUntilOwned(bus.get()));
  bus.reset();
  daemon.stop();
  EXPECT_EQ(app.process().wait(kAppTimeout), 0);
  EXPECT_EQ(readFile(err).value_or("?"), "");
}

TEST_F(AppE2E, AClosedStandardErrorDoesNotEndIt) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  // A pipe nobody reads any more, as after the terminal went away (bash:
  // the descriptor may have two digits).
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  // A zone it cannot read makes it write a warning as it starts.
  adopt(std::make_unique<RunningApp>(RunningApp::startedAs(
      {"/bin/bash", "-c", "exec \"$0\" 2>&" + std::to_string(ends[1]), KR_EXECUTABLE},
      {"TZ=<+0530>-5:30"})));
  ::close(ends[1]);
  ASSERT_TRUE(host_->click({"開始"}));
  EXPECT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  ASSERT_TRUE(app_->process().kill(SIGTERM));
  EXPECT_EQ(app_->process().wait(kAppTimeout), 0);
}

TEST_F(AppE2E, WithoutItsDrawingModuleItShowsTheThemedIconAndSaysWhyOnce) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  // A copy of the program with no module where it looks for one.
  const fs::path alone = testDir() / "alone" / "bin" / "kavunaruro";
  fs::create_directories(alone.parent_path());
  fs::copy_file(KR_EXECUTABLE, alone, fs::copy_options::overwrite_existing);
  const fs::path err = testDir() / "alone.err";
  adopt(std::make_unique<RunningApp>(RunningApp::startedAs(
      {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", alone.string(), err.string()})));
  EXPECT_EQ(host_->stringProperty("IconName"), "kavunaruro-asleep-symbolic");
  EXPECT_EQ(host_->pixmapCount(), 0);
  // It runs on as ever.
  ASSERT_TRUE(host_->click({"開始"}));
  EXPECT_EQ(waitForTooltip("起きている・画面も"), "起きている・画面も");
  EXPECT_EQ(host_->pixmapCount(), 0);
  ASSERT_TRUE(app_->process().kill(SIGTERM));
  EXPECT_EQ(app_->process().wait(kAppTimeout), 0);
  const std::string text = readFile(err).value_or("");
  const std::string line =
      "kavunaruro: warning: cannot load the drawing module: " +
      (testDir() / "alone" / KR_MODULE_DIR / "libkavunaruro-painting.so").string() +
      ": cannot open shared object file: No such file or directory\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "told more than once: " << text;
}

TEST_F(AppE2E, AfterAnUpgradeInPlaceTheLoginItemStartsTheInstalledProgram) {
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  const fs::path installed = testDir() / "installed";
  fs::create_directories(installed);
  const fs::path program = installed / "kavunaruro";
  fs::copy_file(KR_EXECUTABLE, program, fs::copy_options::overwrite_existing);
  // Started by name, as a desktop's launcher starts it from PATH.
  adopt(std::make_unique<RunningApp>(
      RunningApp::startedAs({"/bin/sh", "-c", "exec kavunaruro"},
                            {"PATH=" + installed.string() + ":" + std::getenv("PATH")})));
  // A package manager puts the new version beside the old and renames it
  // over: the running program's file is gone, its path is the new one's.
  fs::copy_file(KR_EXECUTABLE, installed / "kavunaruro.new");
  fs::rename(installed / "kavunaruro.new", program);

  ASSERT_TRUE(host_->click({"設定", "ログイン時に起動"}));
  ASSERT_TRUE(eventually([] { return fs::exists(autostartEntry()); }));
  const std::string entry = readFile(autostartEntry()).value_or("");
  EXPECT_TRUE(contains(entry, "\nExec=" + program.string() + "\n")) << entry;
}

TEST_F(AppE2E, ARivalStartedOutsideAnyUnitIsReportedWhileTheUserManagerRuns) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  MockService manager("org.freedesktop.systemd1",
                      std::string(KR_SOURCE_DIR) + "/tests/e2e/systemd_user_manager.py");
  ASSERT_TRUE(manager.ready());
  launch();
  ASSERT_TRUE(eventually([&] { return capabilityQueries(notifications_->bus()) > 0; }));
  // From a terminal: no app-* unit is made for it.
  ChildProcess rival = startProgramNamed("com.sindresorhus.Lungo");
  ASSERT_TRUE(eventually([&] { return rivalReports("Lungo") > 0; }, kCheckTimeout));
  EXPECT_EQ(rivalReports("Lungo"), 1);
}

TEST_F(AppE2E, ALaunchSeenByBothTheUnitAndTheCheckIsReportedOnce) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  MockService manager("org.freedesktop.systemd1",
                      std::string(KR_SOURCE_DIR) + "/tests/e2e/systemd_user_manager.py");
  ASSERT_TRUE(manager.ready());
  launch();
  // Once the launch is through: a program that starts while it lists what
  // runs is another case.
  ASSERT_TRUE(eventually([&] { return capabilityQueries(notifications_->bus()) > 0; }));
  // Launched in a scope: the process and its unit both appear.
  ChildProcess rival = startProgramNamed("com.if.Amphetamine");
  BusError error;
  ASSERT_GE(
      sd_bus_call_method(manager.bus(), "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.DBus.Mock", "EmitUnitNew", error.get(), nullptr, "s",
                         "app-gnome-com.if.Amphetamine-4712.scope"),
      0)
      << error.message();
  ASSERT_TRUE(eventually([&] { return rivalReports("Amphetamine") > 0; }, kCheckTimeout));
  // A rival started after that report is found by a later check than any
  // that could see the first one again.
  ChildProcess later = startProgramNamed("info.marcel-dierkes.KeepingYouAwake");
  ASSERT_TRUE(eventually([&] { return rivalReports("KeepingYouAwake") > 0; }, kCheckTimeout));
  EXPECT_EQ(rivalReports("Amphetamine"), 1);
}

}  // namespace
}  // namespace kr::test
