// App in this process, on the harness's private buses: what it posts, what
// it leaves alone, and what it leaves behind when it goes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/app.h"
#include "linux/bus.h"
#include "linux/hotkey.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

class AppObject : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(settingsFile().parent_path());
    notifications_ = std::make_unique<MockService>("org.freedesktop.Notifications",
                                                   "notification_daemon");
    ASSERT_TRUE(notifications_->ready());
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    loop_.reset(e);
    session_ = openSessionBus();
    ASSERT_TRUE(session_);
    ASSERT_GE(sd_bus_attach_event(session_.get(), loop_.get(), 0), 0);
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(session_.get(), &unique), 0);
    unique_ = unique;
  }

  void start() {
    app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr);
    app_->applicationDidFinishLaunching();
    settle();
  }

  // Runs the loop until nothing is left to do right now.
  void settle() {
    while (sd_event_run(loop_.get(), 100'000) > 0) {
    }
    sd_bus_flush(session_.get());
  }

  std::vector<Posted> posted() {
    sd_bus_flush(session_.get());
    return postedNotifications(notifications_->bus()).value_or(std::vector<Posted>{});
  }

  std::unique_ptr<MockService> notifications_;
  EventLoop loop_;
  Bus session_;
  std::string unique_;
  std::unique_ptr<App> app_;
};

struct EndCase {
  const char* limit;
  Reason reason;
  const char* body;
};

TEST_F(AppObject, EndOfSessionNotificationsNameTheReason) {
  const EndCase cases[] = {
      {"20", Reason::battery, "電池 20%"},
      {"30", Reason::battery, "電池 30%"},
      {"0", Reason::battery, "電池 0%"},
      {"30", Reason::timeUp, "時間切れ"},
  };
  writeSettings({{"hotkey", "false"}, {"startAtLaunch", "false"}});
  start();
  const size_t before = posted().size();
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.body);
    app_->pickBattery(std::stoll(c.limit));
    app_->notify(c.reason);
  }
  const std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), before + std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(shown[before + i].summary, "眠れる");
    EXPECT_EQ(shown[before + i].body, cases[i].body);
  }
}

TEST_F(AppObject, ACheckThatChangesNothingSendsNothing) {
  // A session without end runs with both inhibitions granted: every check
  // counts time, and the bus stays quiet.
  const auto gnome = startDouble(kGnomeSession);
  const auto screensaver = startDouble(kScreenSaver);
  ASSERT_TRUE(gnome->ready() && screensaver->ready());
  start();
  ASSERT_EQ(app_->menuState(false).look, Look::display);
  BusMonitor monitor;
  ASSERT_TRUE(monitor.ok());
  monitor.drain();
  const size_t before = monitor.seen().size();
  for (int i = 0; i < 3; ++i) {
    app_->tick();
    settle();
  }
  app_->willSleep();
  app_->didRuro();
  settle();
  monitor.drain();
  for (size_t i = before; i < monitor.seen().size(); ++i)
    EXPECT_NE(monitor.seen()[i].sender, unique_)
        << "sent " << monitor.seen()[i].interface << "." << monitor.seen()[i].member;
  EXPECT_TRUE(app_->menuState(false).session) << "the session did not survive the checks";
}

TEST_F(AppObject, UnknownSettingTagsChangeNothing) {
  writeSettings({{"startAtLaunch", "false"}});
  start();
  const auto before = storedSettings();
  for (std::int64_t tag : {0, 4, -1, 99}) app_->choose(MenuAction::toggleSetting, tag);
  EXPECT_EQ(storedSettings(), before);
  app_->choose(MenuAction::toggleSetting, 2);
  EXPECT_EQ(storedSettings()["startOnRuro"], "false");
}

TEST_F(AppObject, AChoiceMadeBeforeTheLaunchFinishedIsKept) {
  // The start at launch runs from the loop; a row chosen before that must
  // not be undone by it.
  app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr);
  app_->applicationDidFinishLaunching();
  app_->choose(MenuAction::pickMinutes, 60);
  settle();
  const auto session = app_->menuState(false).session;
  ASSERT_TRUE(session);
  EXPECT_EQ(session->plan, 60);
  EXPECT_EQ(storedSettings()["statCount"], "1");
}

TEST_F(AppObject, NothingOfTheAppIsCalledAfterItIsGone) {
  start();
  ASSERT_TRUE(HotKey::action);
  app_->applicationWillTerminate();
  EXPECT_FALSE(app_->menuState(false).session);
  app_.reset();
  EXPECT_FALSE(HotKey::action) << "the hot key would call into a destroyed App";
  settle();
}

}  // namespace
}  // namespace kr::test
