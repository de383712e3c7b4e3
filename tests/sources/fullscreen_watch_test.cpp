// FullscreenWatch against a real X server (the harness's Xvfb): the test
// plays the window manager, setting _NET_ACTIVE_WINDOW on the root and
// _NET_WM_STATE on its windows.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "linux/watch/fullscreen_watch.h"
#include "tests/sources/loop_support.h"
#include "tests/sources/window_manager.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/env_var.h"

namespace kr::test {
namespace {

class FullscreenWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok()) << "no X server";
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    loop_.reset(e);
    // No window is active when a test begins.
    wm_.activate(0);
  }

  void watch() {
    watch_ = std::make_unique<FullscreenWatch>(
        loop_.get(), xcb_, [this](bool fullscreen) { reports_.push_back(fullscreen); });
    ASSERT_TRUE(watch_->connected());
  }

  bool becomes(bool fullscreen) {
    return runUntil(loop_.get(), [&] { return watch_->fullscreen() == fullscreen; });
  }

  WindowManager wm_;
  EventLoop loop_;
  XcbLibrary xcb_;
  std::unique_ptr<FullscreenWatch> watch_;
  std::vector<bool> reports_;
};

TEST_F(FullscreenWatchTest, FollowsTheActiveWindow) {
  const xcb_window_t video = wm_.create();
  const xcb_window_t editor = wm_.create();
  wm_.setFullscreen(editor, false);
  watch();
  wm_.setFullscreen(video, true);
  wm_.activate(video);
  ASSERT_TRUE(becomes(true)) << "entering full screen";
  wm_.setFullscreen(video, false);
  ASSERT_TRUE(becomes(false)) << "leaving full screen";
  wm_.setFullscreen(video, true);
  ASSERT_TRUE(becomes(true));
  wm_.activate(editor);
  ASSERT_TRUE(becomes(false)) << "another window became active";
  // The window no longer active is not followed.
  wm_.setFullscreen(editor, false);
  wm_.setFullscreen(video, true);
  wm_.activate(video);
  ASSERT_TRUE(becomes(true));
  // A manager may leave a destroyed window named active.
  wm_.destroy(video);
  ASSERT_TRUE(becomes(false)) << "the active window was destroyed";
  EXPECT_EQ(reports_, (std::vector<bool>{true, false, true, false, true, false}))
      << "each change is told once, and only changes";
}

TEST_F(FullscreenWatchTest, TellsTheStateItFindsAndSurvivesVanishedWindows) {
  const xcb_window_t video = wm_.create();
  wm_.setFullscreen(video, true);
  wm_.activate(video);
  watch();
  ASSERT_TRUE(becomes(true)) << "a full-screen window active before the watch began";
  // A window that is gone before the watch could look at it.
  const xcb_window_t gone = wm_.create();
  wm_.destroy(gone);
  wm_.activate(gone);
  ASSERT_TRUE(becomes(false));
  wm_.activate(video);
  ASSERT_TRUE(becomes(true)) << "the watch stopped after a window that was gone";
  EXPECT_EQ(reports_, (std::vector<bool>{true, false, true}));
}

TEST_F(FullscreenWatchTest, FlickerEndsInTheLastState) {
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  wm_.setFullscreen(other, false);
  wm_.setFullscreen(video, true);
  watch();
  for (const bool last : {true, false}) {
    // Left and entered ten times, with no time for the watch in between,
    // by both ways of leaving.
    for (int i = 0; i < 10; ++i) {
      wm_.activate(video);
      wm_.activate(other);
      wm_.activate(video);
      wm_.setFullscreen(video, false);
      wm_.setFullscreen(video, true);
    }
    if (!last) wm_.activate(other);
    ASSERT_TRUE(becomes(last)) << "ends " << (last ? "full screen" : "not full screen");
    // A window set to full screen and back on the side settles the watch's
    // backlog: what it tells after that would be late.
    const xcb_window_t probe = wm_.create();
    wm_.activate(probe);
    wm_.setFullscreen(probe, !last);
    ASSERT_TRUE(becomes(!last));
    wm_.setFullscreen(probe, last);
    ASSERT_TRUE(becomes(last));
    wm_.destroy(probe);
    ASSERT_TRUE(becomes(false));
    wm_.activate(last ? video : other);
    ASSERT_TRUE(becomes(last));
  }
  for (size_t i = 1; i < reports_.size(); ++i)
    EXPECT_NE(reports_[i], reports_[i - 1]) << "told the same twice at report " << i;
  EXPECT_EQ(reports_.back(), false);
}

TEST_F(FullscreenWatchTest, SelectsNothingOnTheRootOnceGone) {
  ASSERT_EQ(wm_.allEventMasks(wm_.root()) & XCB_EVENT_MASK_PROPERTY_CHANGE, 0u)
      << "another client follows the root already";
  const xcb_window_t video = wm_.create();
  wm_.activate(video);
  watch();
  wm_.setFullscreen(video, true);
  ASSERT_TRUE(becomes(true));
  EXPECT_NE(wm_.allEventMasks(wm_.root()) & XCB_EVENT_MASK_PROPERTY_CHANGE, 0u);
  EXPECT_NE(wm_.allEventMasks(video) & XCB_EVENT_MASK_PROPERTY_CHANGE, 0u);
  watch_.reset();
  EXPECT_TRUE(runUntil(loop_.get(), [&] {
    return (wm_.allEventMasks(wm_.root()) & XCB_EVENT_MASK_PROPERTY_CHANGE) == 0 &&
           wm_.allEventMasks(video) == 0;
  })) << "event selections left behind";
}

TEST_F(FullscreenWatchTest, WithoutADisplayItIsNotConnected) {
  const EnvVar display("DISPLAY", nullptr);
  FullscreenWatch blind(loop_.get(), xcb_, [](bool) {});
  EXPECT_FALSE(blind.connected());
  EXPECT_FALSE(blind.fullscreen());
  EXPECT_EQ(xcb_.error(), "") << "nothing to load without a display";
}

// A system without the X client library: the display is there, the watch
// is not connected, and the log says why once, however often it is made.
TEST_F(FullscreenWatchTest, WithoutTheXLibraryItIsNotConnectedAndSaysWhyOnce) {
  XcbLibrary missing("libkavunaruro-no-such-xcb.so.1");
  CaughtStderr log;
  for (int i = 0; i < 2; ++i) {
    FullscreenWatch blind(loop_.get(), missing, [](bool) {});
    EXPECT_FALSE(blind.connected());
    EXPECT_EQ(blind.failure(), 0) << "a display that cannot be reached is no failure of the loop";
  }
  const std::string text = log.text();
  const std::string line = "cannot load the X client library: libkavunaruro-no-such-xcb.so.1";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "told twice:\n" << text;
  EXPECT_EQ(missing.error().rfind(line, 0), 0u) << missing.error();
}

}  // namespace
}  // namespace kr::test
