// The built application on an X display: the hot key, and what the launch
// tells the user when another client holds it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "linux/bus/bus.h"
#include "linux/x11/xcb.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/rival_process.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"
#include "tests/support/x_client.h"

namespace kr::test {
namespace {

constexpr std::uint16_t kCombination =
    XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;  // Control+Alt+Super
// The keysym of lowercase w. A grab takes a keycode, so the constructor below translates it
// through the current keyboard mapping.
constexpr xcb_keysym_t kW = 0x77;

// Another application's X client that holds Control+Alt+Super+W.
class OtherGrab {
 public:
  // Any early return leaves held_ false, so a test has to check held() before it relies on the
  // grab.
  OtherGrab() : conn_(connectXClient()) {
    if (!conn_) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
    const XClientKeySymbols syms(xcb_key_symbols_alloc(conn_.get()));
    // Several keys can carry one keysym, and the result is null when none does. The grab uses the
    // first code.
    const XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), kW));
    if (!codes) return;
    // The checked request waits for the server's verdict, so the grab is already in force when the
    // constructor ends. A null error means it was granted; a combination another client holds
    // gives an access error.
    const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
        conn_.get(), xcb_grab_key_checked(conn_.get(), 1, root, kCombination, codes.get()[0],
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    held_ = !error;
  }
  bool held() const { return held_; }
  // Closing the connection lets the grab go.
  void release() { conn_.reset(); }

 private:
  XClient conn_;
  // Records the outcome of the grab in the constructor; release() does not change it.
  bool held_ = false;
};

// Gives xdotool's exit status, or -1 when none arrives within kAppTimeout, so a comparison with 0
// also catches a hang.
int xdotool(const std::string& keys) {
  ChildProcess p({"xdotool", "key", keys});
  return p.wait(kAppTimeout).value_or(-1);
}

class AppHotKeyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "needs the harness's X display";
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    // It keeps the system awake, not the display.
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    ASSERT_TRUE(notifications_->ready() && watcher_->ready() && gnome_->ready());
    std::filesystem::remove_all(settingsFile().parent_path());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    host_ = std::make_unique<TrayHost>(bus_.get());
  }

  // Kept apart from SetUp so that a test can first take the hot key or start a rival.
  void launch() {
    app_ = std::make_unique<RunningApp>();
    // The bus name must have an owner before the next step, which finds the tray item by that
    // owner.
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get()));
    ASSERT_TRUE(host_->findItem(RunningApp::owner(bus_.get()), kAppTimeout));
  }

  // A failed read counts as no notifications, so a polling caller simply tries again.
  std::vector<Posted> posted() {
    return postedNotifications(notifications_->bus()).value_or(std::vector<Posted>{});
  }

  // Members are destroyed in reverse order: the application goes first, then the tray host, which
  // was given a raw pointer to bus_, then the bus, and the services last.
  std::unique_ptr<MockService> notifications_, watcher_, gnome_;
  Bus bus_;
  std::unique_ptr<TrayHost> host_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(AppHotKeyE2E, ATakenHotKeyIsReportedAfterTheRivalAndMarkedInTheMenu) {
  // A real rival on the machine could change the notifications that are counted and compared
  // below.
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  OtherGrab other;
  ASSERT_TRUE(other.held());
  ChildProcess rival = startProgramNamed("com.if.Amphetamine");
  launch();
  // Waits for at least two, then demands exactly two, so that a surplus notification already
  // posted also fails the test.
  ASSERT_TRUE(eventually([&] { return posted().size() >= 2; }));
  std::vector<Posted> shown = posted();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "二重");
  EXPECT_EQ(shown[0].body, "Amphetamine");
  EXPECT_EQ(shown[1].summary, "⌃⌥⌘W は使えません");
  EXPECT_EQ(shown[1].body, "ほかのアプリが使っています");

  auto menu = host_->layout();
  ASSERT_TRUE(menu);
  // The star matches the rest of the label, so the same path finds the row both with the conflict
  // note and, later, without it.
  const MenuRow* shortcut = menu->at({"設定", "ショートカット*"});
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->label, "ショートカット ⌃⌥⌘W（ほかと重なり使えない）");
  // The setting stays switched on although the key could not be registered; only the label and the
  // missing shortcut on the stop row show the conflict.
  EXPECT_EQ(shortcut->toggleState, 1);
  ASSERT_TRUE(menu->at({"停止"}));
  EXPECT_TRUE(menu->at({"停止"})->shortcut.empty());

  // Once the other client lets go, turning the shortcut off and on again
  // registers it, without a notification.
  other.release();
  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  // The stored value confirms that the first click took effect before the second is sent.
  ASSERT_TRUE(eventually([] { return storedSettings()["hotkey"] == "false"; }));
  ASSERT_TRUE(host_->click({"設定", "ショートカット*"}));
  ASSERT_TRUE(eventually([] { return storedSettings()["hotkey"] == "true"; }));
  // The layout is fetched again because the earlier one was read before the clicks.
  menu = host_->layout();
  ASSERT_TRUE(menu && menu->at({"停止"}));
  EXPECT_EQ(menu->at({"設定", "ショートカット*"})->label, "ショートカット ⌃⌥⌘W");
  // The outer list holds key combinations and the inner one the keys of a combination, so this is
  // one shortcut of four keys.
  const std::vector<std::vector<std::string>> keys = {{"Control", "Alt", "Super", "w"}};
  EXPECT_EQ(menu->at({"停止"})->shortcut, keys);
  // The count is still the two from the launch, so registering the key again posted nothing.
  EXPECT_EQ(posted().size(), 2u);
}

TEST_F(AppHotKeyE2E, TheHotKeyTogglesTheSession) {
  launch();
  // No display inhibitor runs here; until the system's grant arrives the
  // text says that none was granted.
  ASSERT_EQ(
      host_->waitForTooltip([](const std::string& t) { return t == "起きている"; }, kAppTimeout),
      "起きている");
  const auto menu = host_->layout();
  ASSERT_TRUE(menu && menu->at({"停止"}));
  // A shortcut on the stop row shows that the application holds the key before any key press is
  // sent.
  EXPECT_FALSE(menu->at({"停止"})->shortcut.empty());

  // The first press ends the session and the second starts it again. Waiting for the tooltip in
  // between keeps the second press from arriving before the first has been handled.
  ASSERT_EQ(xdotool("ctrl+alt+super+w"), 0);
  EXPECT_EQ(host_->waitForTooltip([](const std::string& t) { return t == "眠れる"; }, kAppTimeout),
            "眠れる");
  ASSERT_EQ(xdotool("ctrl+alt+super+w"), 0);
  EXPECT_EQ(
      host_->waitForTooltip([](const std::string& t) { return t == "起きている"; }, kAppTimeout),
      "起きている");
  // A registered hot key gives no launch notification.
  for (const Posted& p : posted()) EXPECT_NE(p.summary, "⌃⌥⌘W は使えません");
}

}  // namespace
}  // namespace kr::test
