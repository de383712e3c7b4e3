// KavunaRuro in GNOME Shell 43's top bar, through the AppIndicator
// extension: the shell runs headless on a 1280 x 720 virtual monitor on the
// harness's private buses, and everything is judged from what the shell
// shows (its screenshots, its actors) and from what a click through its
// input path does. Screenshots are kept in <build>/gnome-screenshots.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/running_app.h"
#include "tests/panel/screen.h"
#include "tests/real/gnome_shell.h"
#include "tests/support/mock_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kr::test {
namespace {

constexpr int kTopBar = 32;
// gnome-shell 43 ends with a crash in its teardown when told to stop.
constexpr int kShellStoppedStatus = 128 + SIGSEGV;

fs::path shotsDir() { return fs::path(KR_BINARY_DIR) / "gnome-screenshots"; }

// The rows of r that hold a pixel much lighter than the bar: the height of
// the light glyphs drawn there, in pixels.
int inkHeight(const Screenshot& shot, Rect r) {
  int ground = 255, brightest = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) {
      ground = std::min(ground, shot.at(x, y).luminance());
      brightest = std::max(brightest, shot.at(x, y).luminance());
    }
  const int threshold = (ground + brightest) / 2;
  int top = -1, bottom = -1;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x)
      if (shot.at(x, y).luminance() > threshold) {
        if (top < 0) top = y;
        bottom = y;
      }
  return top < 0 ? 0 : bottom - top + 1;
}

class GnomeShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!installed(kGnomeShellBinary) || !appIndicatorInstalled())
      GTEST_SKIP() << "gnome-shell or gnome-shell-extension-appindicator is not installed "
                      "(scripts/deps.sh test installs them)";
    fs::create_directories(shotsDir());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    shell_ = std::make_unique<GnomeShell>();
    ASSERT_TRUE(shell_->up(60s)) << "gnome-shell did not come up:\n" << shell_->log();
    // What a session takes, so that the looks change; they come after the
    // shell, which would otherwise ask the logind double for its session.
    logind_ = std::make_unique<MockService>("org.freedesktop.login1", mockTemplate("logind.py"),
                                            MockService::Bus::system);
    screensaver_ = std::make_unique<MockService>("org.freedesktop.ScreenSaver",
                                                 mockTemplate("screensaver.py"));
    ASSERT_TRUE(logind_->ready() && screensaver_->ready());
    // Without a display of its own the hot key would post its notice over the bar.
    writeSettings({{"startAtLaunch", "false"}, {"hotkey", "false"}, {"display", "false"}});
    const std::optional<Screenshot> before = shell_->screenshot();
    ASSERT_TRUE(before) << "no screenshot from the shell";
    baseline_ = *before;
  }

  void TearDown() override {
    app_.reset();
    if (shell_) {
      const std::optional<int> status = shell_->stop();
      EXPECT_EQ(status, kShellStoppedStatus) << shell_->log();
    }
  }

  // The indicator's actor, by the item's bus name.
  std::string indicator() const {
    return "global._krTest.indicator('StatusNotifierItem-" + std::to_string(app_->pid()) + "-')";
  }

  // The right half of the bar, without the clock, which changes by itself.
  static Rect barRight() { return {kScreenWidth / 2 + 80, 0, kScreenWidth / 2 - 80, kTopBar}; }

  void save(const Screenshot& shot, Rect area, const std::string& name) {
    EXPECT_TRUE(shot.crop(area).scaled(2).savePng((shotsDir() / name).string())) << name;
  }

  Bus bus_;
  std::unique_ptr<GnomeShell> shell_;
  std::unique_ptr<MockService> logind_, screensaver_;
  std::unique_ptr<RunningApp> app_;
  Screenshot baseline_;
};

TEST_F(GnomeShellTest, TheIconShowsInTheTopBarAsTallAsItsNeighbours) {
  const auto started = std::chrono::steady_clock::now();
  app_ = std::make_unique<RunningApp>();
  Screenshot shot;
  Rect changed;
  ASSERT_TRUE(eventually(
      [&] {
        std::optional<Screenshot> now = shell_->screenshot();
        if (!now) return false;
        changed = now->changedFrom(baseline_, barRight());
        shot = std::move(*now);
        return !changed.empty();
      },
      20s))
      << "nothing showed in the top bar";
  const auto visible = std::chrono::steady_clock::now() - started;
  std::printf("start to visible in the top bar: %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(visible).count()));
  EXPECT_LT(visible, 5s);

  // The shell's own actor for our item, where the change is.
  Rect item;
  ASSERT_TRUE(eventually([&] { return !(item = shell_->box(indicator())).empty(); }, 10s));
  EXPECT_LE(item.height, kTopBar);
  EXPECT_GE(changed.x, item.x - 8);
  EXPECT_LE(changed.x + changed.width, item.x + item.width + 8);

  // Beside the system's icons (the quick settings at the right end) the cube
  // stands at least three quarters as tall.
  const Rect system = shell_->box("imports.ui.main.panel.statusArea.quickSettings");
  ASSERT_FALSE(system.empty());
  std::optional<Screenshot> settled = shell_->screenshot();
  ASSERT_TRUE(settled);
  const int ours = inkHeight(*settled, item), theirs = inkHeight(*settled, system);
  std::printf("ink height in the %d px bar: ours %d px, the system icons' %d px\n", kTopBar, ours,
              theirs);
  EXPECT_GE(4 * ours, 3 * theirs);
  EXPECT_GT(theirs, 10);
  save(*settled, {item.x - 40, 0, kScreenWidth - item.x + 40, kTopBar}, "bar.png");
}

TEST_F(GnomeShellTest, AClickOpensTheMenuAndAMiddleClickToggles) {
  app_ = std::make_unique<RunningApp>();
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
  Rect item;
  ASSERT_TRUE(eventually([&] { return !(item = shell_->box(indicator())).empty(); }, 20s))
      << "the item did not show in the top bar";
  const Rect corner{item.x - 40, 0, kScreenWidth - item.x + 40, kTopBar};
  const auto looks = [&](const char* name) {
    std::optional<Screenshot> shot;
    // The icon changes once the shell has read the new one.
    EXPECT_TRUE(eventually([&] { return (shot = shell_->screenshot()).has_value(); }));
    if (shot) save(*shot, corner, std::string("look-") + name + ".png");
    return shot ? shot->crop(item) : Screenshot{};
  };
  const Screenshot asleep = looks("asleep");

  ASSERT_TRUE(shell_->click(item.centreX(), item.centreY(), 1));
  ASSERT_TRUE(eventually([&] { return shell_->eval(indicator() + ".menu.isOpen") == "true"; }, 10s))
      << "the menu did not open";
  // The rows as the shell shows them: the state first, dimmed.
  ASSERT_TRUE(eventually([&] {
    return shell_->eval(indicator() + ".menu._getMenuItems()[0].label.text") == "\"眠れる\"";
  }));
  EXPECT_EQ(shell_->eval(indicator() + ".menu._getMenuItems()[0].reactive"), "false");
  const Rect menu = shell_->box(indicator() + ".menu.actor");
  ASSERT_FALSE(menu.empty());
  EXPECT_GT(menu.height, 250);
  EXPECT_LE(menu.x, item.centreX());
  EXPECT_GE(menu.x + menu.width, item.centreX());
  Screenshot open;
  // The menu slides in: the picture once it stands still.
  std::optional<Screenshot> previous;
  ASSERT_TRUE(eventually([&] {
    std::optional<Screenshot> now = shell_->screenshot();
    if (!now) return false;
    const bool still = previous && now->changedFrom(*previous, menu, 0).empty();
    previous = std::move(now);
    return still;
  }));
  const int left = std::max(0, menu.x - 16);
  save(*previous, {left, 0, kScreenWidth - left, std::min(kScreenHeight, menu.y + menu.height + 8)},
       "menu.png");

  // Closed again from the shell's side; the click below is the next one.
  ASSERT_TRUE(shell_->eval(indicator() + ".menu.close(); true") == "true");
  ASSERT_TRUE(eventually([&] { return shell_->eval(indicator() + ".menu.isOpen") == "false"; }));

  // A middle click toggles at once. The pointer leaves then, so that the
  // pictures show the icon without the hover.
  ASSERT_TRUE(shell_->click(item.centreX(), item.centreY(), 2));
  EXPECT_TRUE(eventually([&] { return stringProperty(bus_.get(), "Look") == "system"; }, 10s))
      << stringProperty(bus_.get(), "Text");
  ASSERT_TRUE(shell_->move(kScreenWidth / 2, kScreenHeight / 2));
  EXPECT_EQ(shell_->eval(indicator() + ".menu.isOpen"), "false");
  Screenshot system;
  ASSERT_TRUE(eventually([&] {
    system = looks("system");
    return !system.changedFrom(asleep, {0, 0, item.width, item.height}).empty();
  })) << "the icon did not change";

  BusError error;
  ASSERT_GE(sd_bus_call_method(bus_.get(), kApplicationId, kControlPath, kControlInterface,
                               "SetDisplay", error.get(), nullptr, "b", 1),
            0);
  ASSERT_TRUE(eventually([&] { return stringProperty(bus_.get(), "Look") == "display"; }));
  ASSERT_TRUE(eventually([&] {
    return !looks("display").changedFrom(system, {0, 0, item.width, item.height}).empty();
  })) << "the display look did not show";
}

}  // namespace
}  // namespace kr::test
