// The built application in a Plasma 5.27 desktop on X (plasmashell and
// kwin_x11 under Xvfb, see plasma_session.h), clicked as a user clicks it,
// through the X server: the item shows in the system tray soon after the
// start, a left click toggles (Plasma activates the item and ignores
// ItemIsMenu), a right click opens the menu above the panel, and a submenu
// opens on the screen with its rows the first time. The screenshots of the
// panel's corner and of the menu, twice their size, land in the build
// folder's plasma-screenshots (README shows them from docs/).

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/real/plasma_session.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kr::test {
namespace {

// How soon the item must show in the panel once the program has started.
constexpr auto kAppearWithin = 5s;

fs::path shotsDir() { return fs::path(KR_BINARY_DIR) / "plasma-screenshots"; }

class RealPlasma : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string missing = plasma_.missing(); !missing.empty())
      GTEST_SKIP() << missing << " not installed (scripts/deps.sh test installs them)";
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    // What grants the sessions is not under test here.
    powerManagement_ = startDouble(kPowerManagement);
    screenSaver_ = startDouble(kScreenSaver);
    ASSERT_TRUE(powerManagement_->ready() && screenSaver_->ready());
    ASSERT_TRUE(plasma_.start(bus_.get())) << plasma_.log();
    fs::create_directories(shotsDir());
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  // Starts the application and waits until the panel shows something new
  // and holds still; how long it took until the panel first looked so. The
  // system tray makes room in steps before the item shows.
  std::chrono::milliseconds launch() {
    const auto started = std::chrono::steady_clock::now();
    app_ =
        std::make_unique<RunningApp>(std::vector<std::string>{}, (testDir() / "app.log").string());
    const Rect panel = plasma_.panel();
    std::chrono::steady_clock::time_point shown{};
    shot_ = plasma_.settled(
        panel,
        [&](const Screenshot& now) { return !now.changedFrom(plasma_.baseline(), panel).empty(); },
        kAppearWithin + 10s, 700ms, &shown);
    return shot_ ? std::chrono::duration_cast<std::chrono::milliseconds>(shown - started)
                 : std::chrono::milliseconds::max();
  }

  // The panel as it is once it holds still after a change of `before`.
  std::optional<Screenshot> panelChangedFrom(const Screenshot& before) {
    const Rect panel = plasma_.panel();
    return plasma_.settled(
        panel, [&](const Screenshot& now) { return !now.changedFrom(before, panel).empty(); }, 10s);
  }

  static bool statusIs(const std::string& text) {
    return eventually([&] { return runCommand({"--status"}).out == text; });
  }

  static void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess run(argv);
    ASSERT_EQ(run.wait(20s), 0);
  }

  // The panel's right-hand corner, where the system tray is, twice its size.
  Screenshot corner(const Screenshot& shot) const {
    const Rect panel = plasma_.panel();
    return shot.crop({panel.width - 320, panel.y - 8, 320, panel.height + 8}).scaled(2);
  }

  void save(const Screenshot& shot, const std::string& name) {
    EXPECT_TRUE(shot.savePng((shotsDir() / name).string())) << name;
  }

  PlasmaSession plasma_;
  Bus bus_;
  std::unique_ptr<MockService> powerManagement_, screenSaver_;
  std::unique_ptr<RunningApp> app_;
  std::optional<Screenshot> shot_;
};

TEST_F(RealPlasma, TheItemShowsClicksToggleAndTheMenuOpensWithItsSubmenusInPlace) {
  writeSettings({{"startAtLaunch", "false"}, {"display", "false"}});
  const std::chrono::milliseconds visible = launch();
  ASSERT_TRUE(shot_) << "nothing new showed in the panel\n" << plasma_.log();
  std::cout << "[ measured ] start → visible in Plasma's panel (X11): " << visible.count()
            << " ms\n";
  EXPECT_LE(visible, kAppearWithin);
  const Screenshot asleep = *shot_;
  save(corner(asleep), "look-asleep.png");

  // Our item is where the look changes.
  ASSERT_EQ(runCommand({"--toggle"}).status, 0);
  ASSERT_TRUE(statusIs("起きている\n"));
  const std::optional<Screenshot> system = panelChangedFrom(asleep);
  ASSERT_TRUE(system) << "the look did not change in the panel";
  save(corner(*system), "look-system.png");
  const Rect item = system->changedFrom(asleep, plasma_.panel());
  ASSERT_FALSE(item.empty());
  ASSERT_LE(item.width, 40) << "more than the item changed";
  ASSERT_LE(item.height, 40) << "more than the item changed";

  // A left click toggles back, and the asleep look returns.
  xdotool(
      {"mousemove", std::to_string(item.centreX()), std::to_string(item.centreY()), "click", "1"});
  EXPECT_TRUE(statusIs("眠れる\n")) << "a left click did not toggle";
  // Away from the panel, which marks the item under the pointer.
  xdotool({"mousemove", "640", "300"});
  const std::optional<Screenshot> back = plasma_.settled(
      plasma_.panel(), [&](const Screenshot& now) { return now.changedFrom(asleep, item).empty(); },
      10s);
  ASSERT_TRUE(back) << "the asleep look did not return";

  // A right click opens the menu above the panel.
  const Rect above{0, 0, PlasmaSession::kWidth, plasma_.panel().y};
  xdotool(
      {"mousemove", std::to_string(item.centreX()), std::to_string(item.centreY()), "click", "3"});
  Rect menu;
  const std::optional<Screenshot> open = plasma_.settled(
      above,
      [&](const Screenshot& now) {
        menu = now.changedFrom(*back, above);
        return menu.height > 200 && menu.width > 100;
      },
      10s);
  ASSERT_TRUE(open) << "no menu opened above the panel\n" << plasma_.log();
  EXPECT_GE(menu.y + menu.height, plasma_.panel().y - 8) << "the menu does not hang from the panel";
  EXPECT_LE(menu.x, item.centreX() + 8);

  // The first submenu opens from the keyboard, on the screen and with its
  // rows, beside the menu: to its left, since the menu stands at the
  // screen's right edge (or to its right where there is room). Rows without
  // a submenu do not open one on Right.
  const Rect left{0, 0, menu.x, above.height};
  const Rect right{menu.x + menu.width, 0, PlasmaSession::kWidth - menu.x - menu.width,
                   above.height};
  Rect submenu;
  std::optional<Screenshot> both;
  for (int row = 0; row < 6 && !both; ++row) {
    xdotool({"key", "Down", "Right"});
    both = plasma_.settled(
        above,
        [&](const Screenshot& now) {
          const Rect l = now.changedFrom(*open, left), r = now.changedFrom(*open, right);
          submenu = l.empty() ? r : l;
          return !submenu.empty();
        },
        1500ms);
  }
  ASSERT_TRUE(both) << "no submenu opened on the screen";
  EXPECT_GE(submenu.width, 100) << "the submenu opened off the screen";
  EXPECT_GE(submenu.height, 100) << "the submenu opened without its rows";
  EXPECT_GE(submenu.x + submenu.width, menu.x - 16) << "the submenu is not beside the menu";
  const Rect shown{std::min(submenu.x, menu.x), std::min(submenu.y, menu.y), 0, 0};
  const int rightEdge = std::max(submenu.x + submenu.width, menu.x + menu.width);
  const Rect view{std::max(0, shown.x - 8), std::max(0, std::min(menu.y, submenu.y) - 8),
                  std::min(PlasmaSession::kWidth, rightEdge + 8) - std::max(0, shown.x - 8),
                  PlasmaSession::kHeight - std::max(0, std::min(menu.y, submenu.y) - 8)};
  save(both->crop(view).scaled(2), "menu.png");

  // A submenu of the submenu too: 時間's last row, 時刻, reached by going up
  // from its first, opens its own beside it (over the menu, where there is
  // room to the right, and over the panel), on the screen and with rows.
  const Rect leftOf{0, 0, submenu.x, PlasmaSession::kHeight};
  const Rect rightOf{submenu.x + submenu.width, 0,
                     PlasmaSession::kWidth - submenu.x - submenu.width, PlasmaSession::kHeight};
  const Rect screen{0, 0, PlasmaSession::kWidth, PlasmaSession::kHeight};
  xdotool({"key", "Up", "Right"});
  Rect third;
  const std::optional<Screenshot> all = plasma_.settled(
      screen,
      [&](const Screenshot& now) {
        const Rect l = now.changedFrom(*both, leftOf), r = now.changedFrom(*both, rightOf);
        third = l.empty() ? r : l;
        return !third.empty();
      },
      5s);
  ASSERT_TRUE(all) << "the submenu's submenu did not open on the screen";
  EXPECT_GE(third.width, 100) << "the submenu's submenu opened off the screen";
  EXPECT_GE(third.height, 60) << "the submenu's submenu opened without its rows";
  const int leftEdge = std::max(0, std::min(third.x, submenu.x) - 8);
  const int topEdge = std::max(0, std::min({third.y, submenu.y, menu.y}) - 8);
  save(all->crop({leftEdge, topEdge, std::min(PlasmaSession::kWidth, rightEdge + 8) - leftEdge,
                  PlasmaSession::kHeight - topEdge})
           .scaled(2),
       "menu-clock.png");
  xdotool({"key", "Escape", "Escape", "Escape"});
  xdotool({"mousemove", "640", "300"});

  // The third look: the display kept awake too.
  app_->process().stop();
  writeSettings({{"startAtLaunch", "true"}, {"display", "true"}});
  ASSERT_TRUE(plasma_.settled(
      plasma_.panel(),
      [&](const Screenshot& now) {
        return now.changedFrom(plasma_.baseline(), plasma_.panel()).empty();
      },
      10s))
      << "the item did not leave the panel";
  const std::chrono::milliseconds again = launch();
  ASSERT_TRUE(shot_);
  std::cout << "[ measured ] start → visible in Plasma's panel (X11), again: " << again.count()
            << " ms\n";
  ASSERT_TRUE(statusIs("起きている・画面も\n"));
  // Its rays reach beyond the cube.
  const Rect slot{item.x - 8, plasma_.panel().y, item.width + 16, plasma_.panel().height};
  const std::optional<Screenshot> display = plasma_.settled(
      slot, [&](const Screenshot& now) { return !now.changedFrom(asleep, slot).empty(); }, 10s);
  ASSERT_TRUE(display) << "the display look did not show";
  EXPECT_FALSE(display->changedFrom(*system, slot).empty()) << "the display look is the system one";
  save(corner(*display), "look-display.png");
}

}  // namespace
}  // namespace kr::test
