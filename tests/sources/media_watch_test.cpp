// MediaWatch against MPRIS player doubles on the harness's private session
// bus: what counts as playing, what is ignored, and that nothing waits.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "linux/watch/media_watch.h"
#include "tests/sources/loop_support.h"
#include "tests/support/bus_names.h"
#include "tests/support/child_process.h"

namespace kr::test {
namespace {

constexpr const char* kPath = "/org/mpris/MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

class MediaWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    loop_.reset(e);
    session_ = openSessionBus();
    ASSERT_TRUE(session_);
    ASSERT_GE(sd_bus_attach_event(session_.get(), loop_.get(), 0), 0);
    control_ = openSessionBus();
    ASSERT_TRUE(control_);
  }

  // Starts a player double and waits until it owns its name.
  ChildProcess& player(const std::string& name, std::vector<std::string> flags = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(KR_SOURCE_DIR) + "/tests/mocks/mpris_player.py", name};
    argv.insert(argv.end(), flags.begin(), flags.end());
    players_.push_back(std::make_unique<ChildProcess>(argv));
    EXPECT_TRUE(waitForBusName(control_.get(), busName(name), std::chrono::seconds(20)))
        << name << " did not start";
    return *players_.back();
  }

  static std::string busName(const std::string& name) { return "org.mpris.MediaPlayer2." + name; }

  // Calls Play, Pause or Stop on a player; it emits its signal before it
  // answers.
  void call(const std::string& name, const char* member) {
    BusError error;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(control_.get(), busName(name).c_str(), kPath, kPlayerInterface,
                                 member, error.get(), &reply, ""),
              0)
        << member << " on " << name << ": " << (error.name() ? error.name() : "");
    sd_bus_message_unref(reply);
  }

  void watch() {
    watch_ = std::make_unique<MediaWatch>(session_.get(),
                                          [this](bool playing) { reports_.push_back(playing); });
  }

  bool playingBecomes(bool playing) {
    return runUntil(loop_.get(), [&] { return watch_->playing() == playing; });
  }

  EventLoop loop_;
  Bus session_;
  Bus control_;
  std::vector<std::unique_ptr<ChildProcess>> players_;
  std::unique_ptr<MediaWatch> watch_;
  std::vector<bool> reports_;
};

TEST_F(MediaWatchTest, FollowsPlayersThatPlayPauseAndLeave) {
  player("first");
  ChildProcess& second = player("second", {"--playing"});
  watch();
  // Found through the list of names, playing already.
  ASSERT_TRUE(playingBecomes(true));
  call("first", "Play");
  second.stop();  // off the bus: only the first plays now
  call("first", "Pause");
  ASSERT_TRUE(playingBecomes(false));
  // A player that comes after the watch.
  player("third");
  call("third", "Play");
  ASSERT_TRUE(playingBecomes(true));
  call("third", "Stop");
  ASSERT_TRUE(playingBecomes(false));
  call("first", "Play");
  ASSERT_TRUE(playingBecomes(true));
  EXPECT_EQ(reports_, (std::vector<bool>{true, false, true, false, true}))
      << "each change is told once, and only changes";
}

TEST_F(MediaWatchTest, APlayerThatNeverAnswersHoldsUpNothing) {
  player("silent", {"--hang", "--playing"});
  player("other");
  const auto started = std::chrono::steady_clock::now();
  watch();
  call("other", "Play");
  ASSERT_TRUE(playingBecomes(true));
  // Told before the silent player's question could even run out of time.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::microseconds(kCallTimeoutUsec))
      << "the watch waited for the silent player";
  call("other", "Pause");
  ASSERT_TRUE(playingBecomes(false));
  // Its signals still count though its properties cannot be read.
  call("silent", "Play");
  ASSERT_TRUE(playingBecomes(true));
  players_[0]->stop();
  ASSERT_TRUE(playingBecomes(false)) << "a player that left the bus still counts";
}

TEST_F(MediaWatchTest, APlayerWithAStatusOfTheWrongTypeDoesNotCount) {
  player("odd", {"--malformed", "--playing"});
  player("good");
  watch();
  call("odd", "Play");
  call("good", "Play");
  ASSERT_TRUE(playingBecomes(true));
  call("good", "Pause");
  // Routed after the odd player's signals and answers: had they counted,
  // the answer would stay true.
  ASSERT_TRUE(playingBecomes(false)) << "an int status counted as playing";
}

TEST_F(MediaWatchTest, OnlyThePlayersOwnSignalsCount) {
  player("real");
  watch();
  call("real", "Play");
  ASSERT_TRUE(playingBecomes(true));
  call("real", "Pause");
  ASSERT_TRUE(playingBecomes(false));
  // Another connection says, on the player's path, that it plays.
  sd_bus_message* raw = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(control_.get(), &raw, kPath,
                                      "org.freedesktop.DBus.Properties", "PropertiesChanged"),
            0);
  const BusMessage signal(raw);
  ASSERT_GE(sd_bus_message_append(raw, "sa{sv}as", kPlayerInterface, 1, "PlaybackStatus", "s",
                                  "Playing", 0),
            0);
  ASSERT_GE(sd_bus_send(control_.get(), raw, nullptr), 0);
  ASSERT_GE(sd_bus_flush(control_.get()), 0);
  // A player that comes after it, plays and leaves: had the stranger's
  // signal counted for the real player, the answer would stay true.
  ChildProcess& other = player("other", {"--playing"});
  ASSERT_TRUE(playingBecomes(true));
  other.stop();
  ASSERT_TRUE(playingBecomes(false)) << "a stranger's signal counted";
}

}  // namespace
}  // namespace kr::test
