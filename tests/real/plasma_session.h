#pragma once

// A Plasma 5.27 desktop for a test: an Xvfb screen of its own (wider than the
// harness's), KDE's activity manager and kded (whose module serves
// org.kde.StatusNotifierWatcher), KWin compositing on X and plasmashell with
// its default panel along the bottom, all of them the desktop's own
// programs, on the harness's private session bus. Nothing is activated on
// that bus, so each is started here, in the order a Plasma session has them
// running: plasmashell aborts its first load when the activity manager is
// not there yet.
//
//   PlasmaSession plasma;
//   if (!plasma.missing().empty()) GTEST_SKIP() << plasma.missing() << …;
//   ASSERT_TRUE(plasma.start(bus)) << plasma.log();
//   plasma.screen()   // the X screen, for screenshots (DISPLAY is set)
//   plasma.panel()    // the panel's strip at the bottom, once drawn
//
// The Plasma variables are set in the test's own environment, so that the
// application and xdotool, started later, see the same desktop.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/running_app.h"
#include "tests/panel/screen.h"
#include "tests/support/bus_names.h"
#include "tests/support/real_service.h"

namespace kr::test {

class PlasmaSession {
 public:
  static constexpr const char* kXvfb = "/usr/bin/Xvfb";
  static constexpr const char* kActivities = "/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd";
  static constexpr const char* kKded = "/usr/bin/kded5";
  static constexpr const char* kKwin = "/usr/bin/kwin_x11";
  static constexpr const char* kShell = "/usr/bin/plasmashell";
  static constexpr int kWidth = 1280, kHeight = 800;

  // The programs that are not installed, or empty.
  std::string missing() const {
    std::string out;
    for (const char* program : {kXvfb, kActivities, kKded, kKwin, kShell})
      if (!installed(program)) out += std::string(out.empty() ? "" : ", ") + program;
    return out;
  }

  bool start(sd_bus* bus) {
    using namespace std::chrono_literals;
    // Xvfb writes its display number, on a line of its own, once it
    // accepts clients; its warnings share the log.
    xvfb_ = std::make_unique<RealService>(
        "xvfb",
        std::vector<std::string>{kXvfb, "-displayfd", "1", "-screen", "0",
                                 std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
    std::string number;
    if (!eventually(
            [&] {
              const std::string log = xvfb_->log();
              // Whole lines only: the number may still be being written.
              std::istringstream lines(log.substr(0, log.rfind('\n') + 1));
              for (std::string line; number.empty() && std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                  number = line;
              return !number.empty();
            },
            20s))
      return fail("Xvfb did not start:\n" + xvfb_->log());
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"DISPLAY", ":" + number},
                                      {"XDG_CURRENT_DESKTOP", "KDE"},
                                      {"KDE_FULL_SESSION", "true"},
                                      {"KDE_SESSION_VERSION", "5"},
                                      {"QT_QPA_PLATFORM", "xcb"}})
      ::setenv(name, value.c_str(), 1);
    // Plasma without its animations: what a test sees settles at once.
    const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(config);
    std::ofstream(config / "kdeglobals") << "[KDE]\nAnimationDurationFactor=0\n";
    screen_ = std::make_unique<Screen>();
    if (!screen_->ok()) return fail("cannot reach the X server");

    activities_ =
        std::make_unique<RealService>("kactivitymanagerd", std::vector<std::string>{kActivities});
    if (!waitForBusName(bus, "org.kde.ActivityManager", 20s))
      return fail("kactivitymanagerd did not start");
    kded_ = std::make_unique<RealService>("kded5", std::vector<std::string>{kKded});
    if (!waitForBusName(bus, "org.kde.StatusNotifierWatcher", 20s))
      return fail("kded5 did not serve the status notifier watcher");
    // KWin composites with OpenGL on Mesa's software renderer, which it
    // would not pick by itself; without a compositor the translucent panel
    // keeps the ghosts of what it drew before.
    kwin_ = std::make_unique<RealService>("kwin_x11", std::vector<std::string>{kKwin},
                                          std::vector<std::string>{"KWIN_COMPOSE=O"});
    if (!waitForBusName(bus, "org.kde.KWin", 20s)) return fail("kwin_x11 did not start");
    shell_ = std::make_unique<RealService>("plasmashell",
                                           std::vector<std::string>{kShell, "--no-respawn"});
    if (!eventually([&] { return hostRegistered(bus); }, 60s))
      return fail("plasmashell's system tray did not register as a status notifier host");
    // The clock would change the panel's pixels every minute.
    if (!script(bus,
                "panels().forEach(function (p) { p.widgets('org.kde.plasma.digitalclock')"
                ".forEach(function (w) { w.remove(); }); });"))
      return fail("plasmashell did not run the script that takes the clock away");
    if (!settle()) return fail("the panel did not settle");
    return true;
  }

  const Screen& screen() const { return *screen_; }
  Rect panel() const { return panel_; }
  // The panel as drawn before anything of the test's showed in it.
  const Screenshot& baseline() const { return baseline_; }

  // Polls the screen until `within` holds still (for two grabs in a row,
  // and for `quiet` at least) and done() accepts it; the last screenshot,
  // or nullopt. firstSeen receives when that picture first showed.
  std::optional<Screenshot> settled(
      Rect within, const std::function<bool(const Screenshot&)>& done,
      std::chrono::milliseconds timeout, std::chrono::milliseconds quiet = {},
      std::chrono::steady_clock::time_point* firstSeen = nullptr) const {
    std::optional<Screenshot> previous, out;
    auto since = std::chrono::steady_clock::now();
    eventually(
        [&] {
          std::optional<Screenshot> now = screen_->grab();
          if (!now) return false;
          const auto at = std::chrono::steady_clock::now();
          const bool same = previous && now->changedFrom(*previous, within, 0).empty();
          if (!same) since = at;
          const bool still = same && at - since >= quiet && done(*now);
          previous = std::move(now);
          if (still) out = previous;
          if (still && firstSeen) *firstSeen = since;
          return still;
        },
        timeout);
    return out;
  }

  std::string log() const {
    std::string out;
    for (const auto* s : {kded_.get(), kwin_.get(), shell_.get()})
      if (s) out += "\n" + s->folder().filename().string() + ":\n" + tail(s->log());
    return out + "\n" + error_;
  }

  ~PlasmaSession() {
    for (auto* s : {shell_.get(), kwin_.get(), kded_.get(), activities_.get()})
      if (s) s->stop();
    screen_.reset();
    if (xvfb_) xvfb_->stop();
  }

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  static std::string tail(const std::string& s) {
    return s.size() > 3000 ? s.substr(s.size() - 3000) : s;
  }

  static bool hostRegistered(sd_bus* bus) {
    BusError error;
    int registered = 0;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                            "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered",
                            error.get(), &reply, "b") < 0)
      return false;
    const BusMessage owned(reply);
    return sd_bus_message_read(reply, "b", &registered) > 0 && registered;
  }

  // Runs a script of Plasma's desktop scripting in the shell.
  static bool script(sd_bus* bus, const char* text) {
    return eventually([&] {
      BusError error;
      return sd_bus_call_method(bus, "org.kde.plasmashell", "/PlasmaShell", "org.kde.PlasmaShell",
                                "evaluateScript", error.get(), nullptr, "s", text) >= 0;
    });
  }

  // Waits until the panel shows along the bottom, brighter than the
  // wallpaper, and has stopped changing.
  bool settle() {
    using namespace std::chrono_literals;
    const Rect bottom{0, kHeight - 80, kWidth, 80};
    // Plasma redraws the panel a few times as its parts come up, with
    // pauses between.
    const std::optional<Screenshot> shot = settled(
        bottom, [](const Screenshot& s) { return s.at(kWidth / 2, kHeight - 4).luminance() > 150; },
        30s, 1500ms);
    if (!shot) return false;
    int top = kHeight - 1;
    while (top > kHeight - 80 && shot->at(kWidth / 2, top - 1).luminance() > 150) --top;
    panel_ = {0, top, kWidth, kHeight - top};
    baseline_ = *shot;
    return true;
  }

  std::unique_ptr<RealService> xvfb_, activities_, kded_, kwin_, shell_;
  std::unique_ptr<Screen> screen_;
  Rect panel_;
  Screenshot baseline_;
  std::string error_;
};

}  // namespace kr::test
