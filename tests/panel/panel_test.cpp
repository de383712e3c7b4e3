// KavunaRuro in a real tray host: xfce4-panel with its status tray, on the
// harness's private session bus and Xvfb. Everything is judged from
// screenshots of the root window, which are kept as PNG files in
// <build>/panel-screenshots.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/atomic_file.h"
#include "base/read_file.h"
#include "linux/bus/bus.h"
#include "tests/e2e/bus_monitor.h"
#include "tests/e2e/running_app.h"
#include "tests/panel/screen.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"
#include "tests/support/mock_service.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kr::test {
namespace {

constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
// The panel is 32 pixels high along the top of the screen.
constexpr int kPanelHeight = 32;
// How soon the item must show once the program or the panel has started.
constexpr auto kAppearWithin = 2s;

fs::path shotsDir() { return fs::path(KR_BINARY_DIR) / "panel-screenshots"; }

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

std::optional<std::string> onPath(const char* program) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string path = std::string(dir) + "/" + program;
    if (executable(path.c_str())) return path;
  }
  return std::nullopt;
}

class PanelTest : public testing::Test {
 protected:
  void SetUp() override {
    panelProgram_ = onPath("xfce4-panel");
    if (!panelProgram_ || !executable(kXfconfd))
      GTEST_SKIP() << "xfce4-panel or xfconfd is not installed (scripts/deps.sh test installs "
                      "xfce4-panel and xfconf)";
    ASSERT_TRUE(screen_.ok());
    // The panel waits for a window manager before it shows itself.
    ASSERT_TRUE(screen_.actAsWindowManager());
    fs::create_directories(shotsDir());
    const fs::path xml =
        fs::path(std::getenv("XDG_CONFIG_HOME")) / "xfce4/xfconf/xfce-perchannel-xml";
    fs::create_directories(xml);
    fs::copy_file(KR_PANEL_CONFIG, xml / "xfce4-panel.xml", fs::copy_options::overwrite_existing);
    configFile_ = xml / "xfce4-panel.xml";

    sd_bus* b = nullptr;
    ASSERT_GE(sd_bus_open_user(&b), 0);
    bus_.reset(b);
    // The assertion services, so that sessions really take their assertions.
    logind_ = std::make_unique<MockService>("org.freedesktop.login1", mockTemplate("logind.py"),
                                            MockService::Bus::system);
    screensaver_ = std::make_unique<MockService>("org.freedesktop.ScreenSaver",
                                                 mockTemplate("screensaver.py"));
    ASSERT_TRUE(logind_->ready() && screensaver_->ready());
    xfconfd_ = ChildProcess({kXfconfd});
    ASSERT_NO_FATAL_FAILURE(startPanel());
    ASSERT_NO_FATAL_FAILURE(takeBaseline());
  }

  void startPanel() {
    panel_ = ChildProcess({*panelProgram_}, {}, (testDir() / "panel.log").string());
    ASSERT_TRUE(waitForBusName(bus_.get(), kWatcher, 20s)) << "the status tray did not start";
  }

  void stopPanel() {
    panel_.stop();
    ASSERT_TRUE(waitForBusNameGone(bus_.get(), kWatcher, 10s));
  }

  // The panel without our item: drawn, dark, and no longer changing.
  void takeBaseline() {
    std::optional<Screenshot> previous;
    const bool settled = eventually(
        [&] {
          std::optional<Screenshot> now = screen_.grab();
          if (!now || now->at(4, panelHeight_ / 2).luminance() >= 100) return false;
          const bool same = previous && now->changedFrom(*previous, strip(), 0).empty();
          previous = std::move(now);
          return same;
        },
        20s);
    ASSERT_TRUE(settled) << "the panel did not show a dark strip at the top";
    baseline_ = *previous;
  }

  Rect strip() const { return {0, 0, screen_.bounds().width, panelHeight_}; }

  // The panel again, panelHeight pixels high with its tray's icons iconSize
  // pixels, and its new baseline.
  void restartPanelSized(int panelHeight, int iconSize) {
    ASSERT_NO_FATAL_FAILURE(stopPanel());
    std::string xml = readFile(KR_PANEL_CONFIG).value_or("");
    const auto set = [&xml](const std::string& from, const std::string& to) {
      for (auto at = xml.find(from); at != std::string::npos; at = xml.find(from, at + to.size()))
        xml.replace(at, from.size(), to);
    };
    set("name=\"size\" type=\"uint\" value=\"32\"",
        "name=\"size\" type=\"uint\" value=\"" + std::to_string(panelHeight) + "\"");
    set("type=\"uint\" value=\"24\"", "type=\"uint\" value=\"" + std::to_string(iconSize) + "\"");
    set("type=\"int\" value=\"24\"", "type=\"int\" value=\"" + std::to_string(iconSize) + "\"");
    // xfconfd keeps what it read and writes it back as it ends: the file
    // changes while it is away.
    xfconfd_.stop();
    ASSERT_TRUE(waitForBusNameGone(bus_.get(), "org.xfce.Xfconf", 10s));
    ASSERT_TRUE(writeFileAtomically(configFile_, xml));
    xfconfd_ = ChildProcess({kXfconfd});
    ASSERT_TRUE(waitForBusName(bus_.get(), "org.xfce.Xfconf", 10s));
    panelHeight_ = panelHeight;
    ASSERT_NO_FATAL_FAILURE(startPanel());
    ASSERT_NO_FATAL_FAILURE(takeBaseline());
  }

  // Waits until something shows in the panel that the baseline lacks, and
  // returns where, with the screenshot; empty when nothing showed in time.
  std::pair<Rect, Screenshot> waitForItem(std::chrono::steady_clock::time_point since,
                                          std::chrono::milliseconds within) {
    Rect found;
    Screenshot shot;
    eventually(
        [&] {
          std::optional<Screenshot> now = screen_.grab();
          if (!now) return false;
          found = now->changedFrom(baseline_, strip());
          shot = std::move(*now);
          return !found.empty();
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(since + within -
                                                              std::chrono::steady_clock::now()));
    return {found, shot};
  }

  bool waitForItemGone() {
    return eventually([&] {
      const std::optional<Screenshot> now = screen_.grab();
      return now && now->changedFrom(baseline_, strip()).empty();
    });
  }

  void expectMenuWithTheStateFirst(const std::vector<std::string>& env, const std::string& shot);

  void save(const Screenshot& shot, const std::string& name) {
    EXPECT_TRUE(shot.savePng((shotsDir() / name).string())) << name;
  }

  Screen screen_;
  fs::path configFile_;
  int panelHeight_ = kPanelHeight;
  std::optional<std::string> panelProgram_;
  kr::Bus bus_;
  std::unique_ptr<MockService> logind_, screensaver_;
  ChildProcess xfconfd_, panel_;
  Screenshot baseline_;
};

TEST_F(PanelTest, ItemShowsInThePanelsTextColourAndAgainAfterThePanelRestarts) {
  writeSettings({{"startAtLaunch", "false"}});
  const auto started = std::chrono::steady_clock::now();
  RunningApp app;
  auto [item, shot] = waitForItem(started, kAppearWithin);
  save(shot, "panel.png");
  ASSERT_FALSE(item.empty()) << "no item in the panel within 2 s of start";
  // The corner of the panel around the item, at twice its pixels.
  const int cornerLeft = std::max(0, item.x - 60);
  save(shot.crop({cornerLeft, 0, std::min(screen_.bounds().width - cornerLeft, item.width + 120),
                  kPanelHeight})
           .scaled(2),
       "panel-corner.png");
  EXPECT_LE(item.width, 40);
  EXPECT_LE(item.height, kPanelHeight);

  // The glyph is tinted with the dark panel's light text colour: its
  // strongest pixels are light and grey, on a dark ground.
  Rgb brightest;
  for (int y = item.y; y < item.y + item.height; ++y)
    for (int x = item.x; x < item.x + item.width; ++x)
      if (shot.at(x, y).luminance() > brightest.luminance()) brightest = shot.at(x, y);
  EXPECT_LT(baseline_.at(item.centreX(), item.centreY()).luminance(), 100);
  EXPECT_GT(brightest.luminance(), 180);
  EXPECT_LT(std::abs(brightest.r - brightest.b) + std::abs(brightest.g - brightest.b), 40)
      << brightest.r << "," << brightest.g << "," << brightest.b;

  ASSERT_NO_FATAL_FAILURE(stopPanel());
  ASSERT_NO_FATAL_FAILURE(startPanel());
  // The new panel draws itself before it can show items; its own start-up
  // time is the host's, so the two seconds run from its watcher's arrival.
  const auto watcherBack = std::chrono::steady_clock::now();
  auto [again, shotAgain] = waitForItem(watcherBack, kAppearWithin + 3s);
  save(shotAgain, "panel-restarted.png");
  EXPECT_FALSE(again.empty()) << "the item did not come back after the panel restarted";
}

// Opens the menu of the application started with `env` by a click on its
// item, keeps the picture as `shot`, and checks its rows: the state first,
// dimmed, above the rows at full strength.
void PanelTest::expectMenuWithTheStateFirst(const std::vector<std::string>& env,
                                            const std::string& shot) {
  writeSettings({{"startAtLaunch", "false"}});
  BusMonitor monitor;
  RunningApp app(env);
  const auto [item, panel] = waitForItem(std::chrono::steady_clock::now(), 10s);
  ASSERT_FALSE(item.empty());

  ChildProcess click({"xdotool", "mousemove", std::to_string(item.centreX()),
                      std::to_string(item.centreY()), "click", "1"});
  ASSERT_EQ(click.wait(10s), 0);
  const Rect below{0, kPanelHeight, screen_.bounds().width, screen_.bounds().height - kPanelHeight};
  Rect menu;
  Screenshot open;
  ASSERT_TRUE(eventually(
      [&] {
        std::optional<Screenshot> now = screen_.grab();
        if (!now) return false;
        menu = now->changedFrom(baseline_, below);
        open = std::move(*now);
        // A menu of a dozen rows, not a tooltip.
        return menu.height > 150;
      },
      10s))
      << "no menu opened below the panel";
  // Give the menu a moment to finish drawing its rows before the picture.
  std::this_thread::sleep_for(300ms);
  if (std::optional<Screenshot> now = screen_.grab()) open = std::move(*now);
  save(open, shot);
  {
    const int left = std::max(0, std::min(menu.x, item.x) - 8);
    const int right =
        std::min(screen_.bounds().width, std::max(menu.x + menu.width, item.x + item.width) + 8);
    save(open.crop({left, 0, right - left,
                    std::min(screen_.bounds().height, menu.y + menu.height + 8)})
             .scaled(2),
         shot.substr(0, shot.size() - 4) + "-corner.png");
  }

  // The host read the menu from the application.
  monitor.drain();
  bool read = false;
  for (const Seen& s : monitor.seen())
    read = read || (s.interface == "com.canonical.dbusmenu" && s.member == "GetLayout");
  EXPECT_TRUE(read);
  // The first row is the state, "眠れる" ("Sleep allowed"): text that is
  // there but dimmed, as the one disabled row at the top, below which "開始"
  // ("Start") is drawn at full strength. Rows are about 24 pixels high; the text starts after the
  // check and icon columns.
  const auto brightestIn = [&](int top) {
    int most = 0;
    for (int y = menu.y + top; y < menu.y + top + 20; ++y)
      for (int x = menu.x + 45; x < std::min(menu.x + 120, menu.x + menu.width); ++x)
        most = std::max(most, open.at(x, y).luminance());
    return most;
  };
  const int ground = open.at(menu.x + menu.width - 6, menu.y + 14).luminance();
  const int first = brightestIn(4), second = brightestIn(28);
  EXPECT_GT(first, ground + 40) << "no text in the first row";
  EXPECT_LT(first + 30, second) << "the first row is not the dimmed state row";
  // The menu hangs from the item.
  EXPECT_LE(menu.y, kPanelHeight + 8);
  EXPECT_LE(menu.x, item.centreX());
  EXPECT_GE(menu.x + menu.width, item.centreX());
}

TEST_F(PanelTest, ClickOpensTheMenuWithTheStateFirst) {
  expectMenuWithTheStateFirst({}, "menu.png");
}

// The same menu in English, from the catalogue of the build tree.
TEST_F(PanelTest, TheEnglishMenuOpensWithTheStateFirst) {
  expectMenuWithTheStateFirst({"LANG=en_US.UTF-8"}, "menu-en.png");
}

TEST_F(PanelTest, TheAutoStartSubmenuOpensFromTheKeyboard) {
  writeSettings({{"startAtLaunch", "false"}, {"whileMedia", "true"}});
  RunningApp app;
  const auto [item, shot] = waitForItem(std::chrono::steady_clock::now(), 10s);
  ASSERT_FALSE(item.empty());
  ChildProcess click({"xdotool", "mousemove", std::to_string(item.centreX()),
                      std::to_string(item.centreY()), "click", "1"});
  ASSERT_EQ(click.wait(10s), 0);
  const Rect below{0, kPanelHeight, screen_.bounds().width, screen_.bounds().height - kPanelHeight};
  const auto menuArea = [&](Screenshot* keep) {
    std::optional<Screenshot> now = screen_.grab();
    if (!now) return Rect{};
    const Rect area = now->changedFrom(baseline_, below);
    if (keep) *keep = std::move(*now);
    return area;
  };
  Rect menu;
  ASSERT_TRUE(eventually(
      [&] {
        menu = menuArea(nullptr);
        return menu.height > 150;
      },
      10s))
      << "no menu opened below the panel";

  // Waits until the menus show `done` and have stopped drawing.
  const auto settle = [&](const std::function<bool(const Screenshot&, Rect)>& done) {
    std::optional<Screenshot> previous;
    std::optional<Screenshot> settled;
    eventually(
        [&] {
          std::optional<Screenshot> now = screen_.grab();
          if (!now || !done(*now, now->changedFrom(baseline_, below))) return false;
          const bool same = previous && now->changedFrom(*previous, below, 0).empty();
          previous = std::move(now);
          if (same) settled = previous;
          return same;
        },
        10s);
    return settled;
  };
  // Down to 設定 (the state row takes no focus) and into its submenu, which
  // opens beside the menu.
  ChildProcess toSettings(
      {"xdotool", "key", "--delay", "250", "Down", "Down", "Down", "Down", "Right"});
  ASSERT_EQ(toSettings.wait(20s), 0);
  Rect both;
  const std::optional<Screenshot> settings = settle([&](const Screenshot&, Rect area) {
    both = area;
    return area.width > menu.width + 100;
  });
  ASSERT_TRUE(settings) << "the settings submenu did not open";
  // Down to 自動で開始, its fourth row, and into that. Moving within the
  // settings submenu leaves the main menu's left half as it was (its right
  // edge, with its shadow, may lie under the submenu); the third menu draws
  // over it (or beside both, on a wider screen).
  const Rect mainLeft{menu.x, menu.y, menu.width / 2, menu.height};
  ChildProcess toAutoStart({"xdotool", "key", "--delay", "250", "Down", "Down", "Down", "Right"});
  ASSERT_EQ(toAutoStart.wait(20s), 0);
  const std::optional<Screenshot> open = settle([&](const Screenshot& now, Rect area) {
    return !now.changedFrom(*settings, mainLeft).empty() || area.width > both.width + 100;
  });
  ASSERT_TRUE(open) << "the 自動で開始 submenu did not open";
  save(*open, "auto-start.png");
}

TEST_F(PanelTest, TheThreeLooksDifferOnScreen) {
  struct Case {
    const char* name;
    const char* startAtLaunch;
    const char* display;
  };
  std::vector<Screenshot> glyphs;
  Rect area;
  for (const Case& c : {Case{"asleep", "false", "false"}, Case{"system", "true", "false"},
                        Case{"display", "true", "true"}}) {
    SCOPED_TRACE(c.name);
    writeSettings({{"startAtLaunch", c.startAtLaunch}, {"display", c.display}});
    const auto started = std::chrono::steady_clock::now();
    auto app = std::make_unique<RunningApp>();
    // The look is drawn once the launch has taken its assertions.
    std::this_thread::sleep_for(1s);
    auto [item, shot] = waitForItem(started, kAppearWithin);
    ASSERT_FALSE(item.empty()) << "no item in the panel within 2 s of start";
    if (area.empty()) area = {std::max(0, item.x - 24), 0, item.width + 48, kPanelHeight};
    glyphs.push_back(shot.crop(area));
    save(glyphs.back().scaled(2), std::string("look-") + c.name + ".png");
    app.reset();
    ASSERT_TRUE(waitForItemGone());
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i)
    for (std::size_t j = i + 1; j < glyphs.size(); ++j)
      EXPECT_FALSE(glyphs[i].changedFrom(glyphs[j], {0, 0, area.width, area.height}).empty())
          << "looks " << i << " and " << j << " look the same";
}

// At each of the tray's usual icon sizes the cube stands at least three
// quarters of the slot: the rows whose pixels are lighter than halfway
// between the panel and the glyph's lightest.
TEST_F(PanelTest, TheCubeStandsThreeQuartersOfTheSlotAtEachSize) {
  writeSettings({{"startAtLaunch", "false"}});
  for (const int size : {16, 22, 24, 32}) {
    SCOPED_TRACE(testing::Message() << size << " px");
    ASSERT_NO_FATAL_FAILURE(restartPanelSized(40, size));
    auto app = std::make_unique<RunningApp>();
    auto [item, shot] = waitForItem(std::chrono::steady_clock::now(), 10s);
    ASSERT_FALSE(item.empty()) << "no item in the panel";
    // Drawn once: the picture once it stands still.
    std::optional<Screenshot> previous;
    ASSERT_TRUE(eventually([&] {
      std::optional<Screenshot> now = screen_.grab();
      if (!now) return false;
      const bool still = previous && now->changedFrom(*previous, strip(), 0).empty();
      previous = std::move(now);
      return still;
    }));
    item = previous->changedFrom(baseline_, strip());
    int ground = 255, lightest = 0;
    for (int y = item.y; y < item.y + item.height; ++y)
      for (int x = item.x; x < item.x + item.width; ++x) {
        ground = std::min(ground, previous->at(x, y).luminance());
        lightest = std::max(lightest, previous->at(x, y).luminance());
      }
    int top = -1, bottom = -1;
    for (int y = item.y; y < item.y + item.height; ++y)
      for (int x = item.x; x < item.x + item.width; ++x)
        if (previous->at(x, y).luminance() > (ground + lightest) / 2) {
          if (top < 0) top = y;
          bottom = y;
        }
    const int ink = top < 0 ? 0 : bottom - top + 1;
    std::printf("xfce4-panel, %d px icons: the cube's ink is %d px tall\n", size, ink);
    EXPECT_GE(4 * ink, 3 * size);
    EXPECT_LE(ink, size);
    save(previous->crop({item.x - 8, 0, item.width + 16, panelHeight_}).scaled(2),
         "size-" + std::to_string(size) + ".png");
    app.reset();
    ASSERT_TRUE(waitForItemGone());
  }
}

}  // namespace
}  // namespace kr::test
