// GNOME's own session manager (gnome-session) and, in one case, its
// ScreenSaver proxy (gsd-screensaver-proxy), headless on the harness's
// private session bus, against the built application: while a session runs
// gnome-session says that suspend (4) and idle (8) are inhibited, by one
// inhibitor each named after the application; a stop ends both; so does the
// application's death, within a second.

#include <chrono>
#include <csignal>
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
#include "tests/real/gnome_session.h"
#include "tests/support/bus_names.h"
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

}  // namespace
}  // namespace kr::test
