// App in this process, on the harness's private buses: what it sends, what
// it leaves alone, and what it leaves behind when it goes. What it decides
// is the controller's, tested on its own.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/app.h"
#include "linux/bus/bus.h"
#include "linux/shortcut/hotkey.h"
#include "painting/painter.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/running_app.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace kr::test {
namespace {

Instant now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

class AppObject : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(settingsFile().parent_path());
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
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
    app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr, &AppIcon::cairoPainting());
    app_->applicationDidFinishLaunching();
    settle();
  }

  // Runs the loop until nothing is left to do right now.
  void settle() {
    while (sd_event_run(loop_.get(), 100'000) > 0) {
    }
    sd_bus_flush(session_.get());
  }

  std::unique_ptr<MockService> notifications_;
  EventLoop loop_;
  Bus session_;
  std::string unique_;
  std::unique_ptr<App> app_;
};

TEST_F(AppObject, ACheckThatChangesNothingSendsNothing) {
  // A session without end runs with both inhibitions granted: every check
  // counts time, and the bus stays quiet.
  const auto gnome = startDouble(kGnomeSession);
  const auto screensaver = startDouble(kScreenSaver);
  ASSERT_TRUE(gnome->ready() && screensaver->ready());
  start();
  ASSERT_EQ(app_->controller().core().look(), Look::display);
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
  EXPECT_TRUE(app_->controller().core().session()) << "the session did not survive the checks";
}

TEST_F(AppObject, AChoiceMadeBeforeTheLaunchFinishedIsKept) {
  // The start at launch runs from the loop; a row chosen before that must
  // not be undone by it.
  app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr, &AppIcon::cairoPainting());
  app_->applicationDidFinishLaunching();
  app_->controller().choose(MenuAction::pickMinutes, 60, now());
  settle();
  const auto session = app_->controller().core().session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->plan, 60);
  EXPECT_EQ(storedSettings()["statCount"], "1");
}

TEST_F(AppObject, NothingOfTheAppIsCalledAfterItIsGone) {
  start();
  ASSERT_TRUE(HotKey::action);
  app_->applicationWillTerminate();
  EXPECT_FALSE(app_->controller().core().session());
  app_.reset();
  EXPECT_FALSE(HotKey::action) << "the hot key would call into a destroyed App";
  settle();
}

TEST_F(AppObject, WithoutItsPeriodicCheckItSaysWhyAndQuits) {
  // A loop that has finished takes no new timer: the periodic check cannot
  // be set up, and without it a session would never end.
  app_ = std::make_unique<App>(loop_.get(), session_.get(), nullptr, &AppIcon::cairoPainting());
  ASSERT_GE(sd_event_exit(loop_.get(), 0), 0);
  ASSERT_GE(sd_event_loop(loop_.get()), 0);
  CaughtStderr log;
  app_->applicationDidFinishLaunching();
  const std::string text = log.text();
  EXPECT_NE(text.find("the periodic check cannot be scheduled; quitting: " +
                      std::string(std::strerror(ESTALE)) + "\n"),
            std::string::npos)
      << text;
  app_->applicationWillTerminate();
}

}  // namespace
}  // namespace kr::test
