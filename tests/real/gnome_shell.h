#pragma once

// GnomeShell: GNOME Shell itself, headless on a virtual monitor, on the
// harness's private buses, with the AppIndicator extension enabled through
// the test's own settings file (GSettings' keyfile backend in
// $XDG_CONFIG_HOME). Unsafe mode lets the test look at the shell from inside
// (org.gnome.Shell.Eval), take screenshots (org.gnome.Shell.Screenshot) and
// move a virtual pointer, whose events take the same way through the shell
// as a mouse's.
//
//   kr::test::GnomeShell shell;                  // starts it
//   shell.up(timeout)                            // the top bar and the tray's watcher are there
//   shell.eval("global.stage.width")             // "1280": the result as JSON, or nullopt
//   shell.screenshot()                           // the whole screen
//   shell.click(x, y, 1)                         // button 1 at (x, y)
//   shell.move(x, y)                             // the pointer to (x, y)
//   shell.stop()                                 // SIGTERM; its exit status

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <csignal>

#include "linux/bus/bus.h"
#include "tests/e2e/running_app.h"
#include "tests/panel/screen.h"
#include "tests/support/bus_names.h"
#include "tests/support/real_service.h"

namespace kr::test {

inline constexpr const char* kGnomeShellBinary = "/usr/bin/gnome-shell";
// Debian's package of the extension names it so.
inline constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";
inline constexpr int kScreenWidth = 1280, kScreenHeight = 720;

inline bool appIndicatorInstalled() {
  return std::filesystem::exists(std::filesystem::path("/usr/share/gnome-shell/extensions") /
                                 kAppIndicatorExtension / "metadata.json");
}

// Helpers the test calls through Eval, kept on the shell's global object.
inline constexpr const char* kShellHelpers = R"JS(
const {Clutter, GLib} = imports.gi;
const Main = imports.ui.main;
global._krTest = {
  indicator(name) {
    for (const [key, actor] of Object.entries(Main.panel.statusArea))
      if (key.startsWith('appindicator-') && key.includes(name)) return actor;
    return null;
  },
  box(actor) {
    if (!actor || !actor.mapped) return '';
    const [x, y] = actor.get_transformed_position();
    const [w, h] = actor.get_transformed_size();
    return [x, y, w, h].map(Math.round).join(',');
  },
  move(x, y) {
    if (!this.pointer)
      this.pointer = Clutter.get_default_backend().get_default_seat()
          .create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
    this.pointer.notify_absolute_motion(GLib.get_monotonic_time(), x, y);
    return true;
  },
  click(x, y, button) {
    this.move(x, y);
    const t = GLib.get_monotonic_time();
    this.pointer.notify_button(t + 1000, button, Clutter.ButtonState.PRESSED);
    this.pointer.notify_button(t + 2000, button, Clutter.ButtonState.RELEASED);
    return true;
  },
};
true
)JS";

class GnomeShell {
 public:
  GnomeShell() : shell_("gnome-shell", arguments(), {"GSETTINGS_BACKEND=keyfile"}) {}

  // The shell has started up, answers Eval, and its watcher is on the bus.
  bool up(std::chrono::milliseconds timeout) {
    if (!bus_) return false;
    if (!waitForBusName(bus_.get(), "org.kde.StatusNotifierWatcher", timeout)) return false;
    return eventually(
        [&] {
          return eval(kShellHelpers) == "true" &&
                 eval("imports.ui.main.layoutManager._startingUp") == "false";
        },
        timeout);
  }

  // The value of the script's last expression as JSON; nullopt when it threw.
  std::optional<std::string> eval(const std::string& script) {
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                           "Eval", error.get(), &reply, "s", script.c_str()) < 0)
      return std::nullopt;
    BusMessage owned(reply);
    int ok = 0;
    const char* result = nullptr;
    if (sd_bus_message_read(reply, "bs", &ok, &result) < 0 || !ok) return std::nullopt;
    return std::string(result);
  }

  std::optional<Screenshot> screenshot() {
    const std::string file = (shell_.folder() / "screenshot.png").string();
    BusError error;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                           "org.gnome.Shell.Screenshot", "Screenshot", error.get(), &reply, "bbs",
                           0, 0, file.c_str()) < 0)
      return std::nullopt;
    BusMessage owned(reply);
    int ok = 0;
    const char* used = nullptr;
    if (sd_bus_message_read(reply, "bs", &ok, &used) < 0 || !ok) return std::nullopt;
    return Screenshot::loadPng(used);
  }

  bool move(int x, int y) {
    return eval("global._krTest.move(" + std::to_string(x) + ", " + std::to_string(y) + ")") ==
           "true";
  }

  bool click(int x, int y, int button) {
    return eval("global._krTest.click(" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                std::to_string(button) + ")") == "true";
  }

  // The rectangle of a JS expression's actor on screen; empty when unmapped.
  Rect box(const std::string& actor) {
    const std::optional<std::string> text = eval("global._krTest.box(" + actor + ")");
    Rect r;
    if (!text ||
        std::sscanf(text->c_str(), "\"%d,%d,%d,%d\"", &r.x, &r.y, &r.width, &r.height) != 4)
      return {};
    return r;
  }

  // SIGTERM, then its exit status (128 + a signal's number when one ended it).
  std::optional<int> stop() {
    shell_.kill(SIGTERM);
    return shell_.process().wait(std::chrono::seconds(20));
  }

  std::string log() const { return shell_.log(); }

 private:
  static std::vector<std::string> arguments() {
    // The extension is enabled as a user's would be: in the settings the
    // shell reads at start.
    const std::filesystem::path keyfile =
        std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "glib-2.0/settings/keyfile";
    std::filesystem::create_directories(keyfile.parent_path());
    std::ofstream(keyfile) << "[org/gnome/shell]\n"
                           << "enabled-extensions=['" << kAppIndicatorExtension << "']\n"
                           << "disable-user-extensions=false\n"
                           << "welcome-dialog-last-shown-version='999'\n";
    return {
        kGnomeShellBinary,   "--headless",
        "--wayland",         "--unsafe-mode",
        "--virtual-monitor", std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight)};
  }

  Bus bus_ = openSessionBus();
  RealService shell_;
};

}  // namespace kr::test
