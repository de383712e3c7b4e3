/*
 * Tests HotKey against a real X server: real key presses come from xdotool, and a second X client
 * checks from outside which key combinations are held. The fixture gives each test its own event
 * loop and counts runs of the static HotKey::action, while the second client and the server's lock
 * state are shared by the whole run. A test usually registers with set(true), presses keys, runs
 * the loop and then compares the count. Tests that need a missing or dying server change DISPLAY
 * for a scope and may start an Xvfb of their own.
 */
#include "linux/shortcut/hotkey.h"

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/x_client.h"

// POSIX leaves this declaration to the program. Passing it on gives spawned programs the current
// environment, including DISPLAY.
extern char** environ;

namespace kr {
namespace {

constexpr xcb_keysym_t keysymW = 0x0077;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymNumLock = 0xff7f;
// Control (4), Mod1 (8) and Mod4 (64) give 76. SetUp checks that Super really sits on Mod4.
constexpr std::uint16_t combination = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

// Runs a program to its end; its exit status, or -1.
int run(std::vector<std::string> args) {
  // The pointers lead into the strings of args, which is a by-value copy and outlives the spawn.
  // The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A program killed by a signal has no exit status and gives -1 too, so a caller that compares
  // with 0 sees each failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test's own X client: it plays the other application and watches the server.
class OtherClient {
 public:
  // Without a connection conn_ stays empty and root_ stays 0. The other methods don't check for
  // that, so test the object as a bool first.
  OtherClient() {
    int screen = 0;
    conn_ = test::connectXClient(&screen);
    if (!conn_) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data->root;
  }
  explicit operator bool() const { return conn_ != nullptr; }
  xcb_connection_t* get() const { return conn_.get(); }

  // The first keycode that carries the keysym in the current mapping.
  xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const {
    // The symbol table is built anew for each call, so a mapping changed by swapKeys is seen at
    // once.
    const test::XClientKeySymbols syms(xcb_key_symbols_alloc(conn_.get()));
    const XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), keysym));
    // Real keycodes start at 8, so 0 can stand for "no such key".
    return codes ? codes.get()[0] : 0;
  }

  // The modifier bit that the keysym's key sets, or 0.
  std::uint16_t modifierOf(xcb_keysym_t keysym) const {
    const xcb_keycode_t key = keycodeOf(keysym);
    const XcbPtr<xcb_get_modifier_mapping_reply_t> map(xcb_get_modifier_mapping_reply(
        conn_.get(), xcb_get_modifier_mapping(conn_.get()), nullptr));
    // The reply is a flat table with one row of keycodes_per_modifier entries for each of the
    // eight modifiers, in the bit order of the masks. With 4 entries per row, Mod4 is row 6 at
    // indexes 24 to 27, and a hit there returns 1 << 6 = 64.
    const xcb_keycode_t* keys = xcb_get_modifier_mapping_keycodes(map.get());
    for (int m = 0; m < 8; ++m) {
      for (int i = 0; i < map->keycodes_per_modifier; ++i) {
        // Unused entries in the table are 0, so a keysym without a key would match them if key
        // were not tested.
        if (key != 0 && keys[m * map->keycodes_per_modifier + i] == key) return 1u << m;
      }
    }
    return 0;
  }

  // The checked request waits for the server's verdict. The server refuses a combination that
  // another client holds, but grants one this client already has.
  bool grab(xcb_keycode_t key, std::uint16_t modifiers) {
    const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
        conn_.get(), xcb_grab_key_checked(conn_.get(), 1, root_, modifiers, key,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    return !error;
  }

  void ungrab(xcb_keycode_t key, std::uint16_t modifiers) {
    xcb_ungrab_key(conn_.get(), key, root_, modifiers);
    // HotKey talks over another connection, and the server keeps order only within one. Without
    // the round trip its next request could be handled before this release.
    sync();
  }

  // Whether this client could take the combination on `key` with the given lock modifiers.
  bool canTake(xcb_keycode_t key, std::uint16_t locks = 0) {
    // The probe takes the combination and gives it straight back. It only detects holds by other
    // clients: if this client holds the same combination through grab(), the probe succeeds and
    // releases that hold.
    const auto modifiers = static_cast<std::uint16_t>(combination | locks);
    if (!grab(key, modifiers)) return false;
    ungrab(key, modifiers);
    return true;
  }

  // Waits (generously) until the server has let go of the combination that
  // a closed connection held: it does so when it notices the close.
  bool becomesFree(xcb_keycode_t key) {
    // 1000 tries with 10 ms between them wait for at least 10 seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
      if (canTake(key)) return true;
      ::usleep(10'000);
    }
    return false;
  }

  // A round trip: the server has handled everything sent before.
  void sync() {
    XcbPtr<xcb_get_input_focus_reply_t>(
        xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr));
  }

  // The keyboard's modifier state, locks included.
  std::uint16_t state() {
    const XcbPtr<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(conn_.get(), xcb_query_pointer(conn_.get(), root_), nullptr));
    // The low eight bits are the modifiers; pointer buttons sit above them and are cut off.
    return reply ? reply->mask & 0xff : 0;
  }

  // Exchanges the keysyms of two keycodes.
  void swapKeys(xcb_keycode_t a, xcb_keycode_t b) {
    const XcbPtr<xcb_get_keyboard_mapping_reply_t> ra(xcb_get_keyboard_mapping_reply(
        conn_.get(), xcb_get_keyboard_mapping(conn_.get(), a, 1), nullptr));
    const XcbPtr<xcb_get_keyboard_mapping_reply_t> rb(xcb_get_keyboard_mapping_reply(
        conn_.get(), xcb_get_keyboard_mapping(conn_.get(), b, 1), nullptr));
    // The number of keysyms per keycode belongs to the mapping as a whole, so the one from the
    // first reply serves for both keys.
    const int n = ra->keysyms_per_keycode;
    std::vector<xcb_keysym_t> symsA(xcb_get_keyboard_mapping_keysyms(ra.get()),
                                    xcb_get_keyboard_mapping_keysyms(ra.get()) + n);
    std::vector<xcb_keysym_t> symsB(xcb_get_keyboard_mapping_keysyms(rb.get()),
                                    xcb_get_keyboard_mapping_keysyms(rb.get()) + n);
    // Calling swapKeys again with the same two keycodes restores the mapping. Each change makes
    // the server send a mapping notice to its clients, which is what HotKey has to react to.
    xcb_change_keyboard_mapping(conn_.get(), 1, a, static_cast<std::uint8_t>(n), symsB.data());
    xcb_change_keyboard_mapping(conn_.get(), 1, b, static_cast<std::uint8_t>(n), symsA.data());
    sync();
  }

 private:
  test::XClient conn_;
  xcb_window_t root_ = 0;
};

// One connection for the whole run: an X server resets when its last client
// leaves, and refuses connections while it does.
OtherClient& otherClient() {
  static OtherClient client;
  return client;
}

class HotKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs under Xvfb";
    sd_event* e = nullptr;
    ASSERT_GE(sd_event_new(&e), 0);
    // Ownership passes to loop_ before the next assertion, so a failing one doesn't leak the loop.
    loop_.reset(e);
    ASSERT_TRUE(other_) << "cannot connect to " << std::getenv("DISPLAY");
    w_ = other_.keycodeOf(keysymW);
    ASSERT_NE(w_, 0);
    ASSERT_EQ(other_.modifierOf(keysymSuperL), XCB_MOD_MASK_4)
        << "the keymap must put Super on Mod4";
    numLock_ = other_.modifierOf(keysymNumLock);
    ASSERT_NE(numLock_, 0) << "the keymap must give NumLock a modifier";
    ASSERT_TRUE(other_.becomesFree(w_)) << "an earlier test's shortcut is still held";
    // The action is static and captures this fixture, so TearDown has to clear it before the
    // fixture is gone.
    HotKey::action = [this] {
      ++calls_;
      EXPECT_EQ(sd_event_get_state(loop_.get()), SD_EVENT_RUNNING) << "the action runs on the loop";
    };
  }

  // Also runs when SetUp has failed, which is why the client is tested before its state is read.
  void TearDown() override {
    HotKey::action = nullptr;
    // The locks belong to the shared X server: leave them off for the next test.
    const std::uint16_t state = other_ ? other_.state() : 0;
    // A lock key toggles, so it is pressed only if its lock is on; pressing it regardless would
    // turn an unlit lock on.
    if (state & XCB_MOD_MASK_LOCK) press("Caps_Lock");
    if (state & numLock_) press("Num_Lock");
  }

  // Presses keys as the user would, through the X server.
  void press(const std::string& keys) {
    ASSERT_EQ(run({"xdotool", "key", keys}), 0) << keys;
    other_.sync();
  }

  // Runs the loop until `done` or a generous failsafe timeout.
  template <typename Done>
  bool runUntil(Done done) {
    bool timedOut = false;
    sd_event_source* timer = nullptr;
    // The timer fires after 10 seconds. It also wakes the loop, which otherwise blocks without
    // limit when no event comes.
    sd_event_add_time_relative(
        loop_.get(), &timer, CLOCK_MONOTONIC, 10'000'000, 0,
        [](sd_event_source*, std::uint64_t, void* flag) {
          *static_cast<bool*>(flag) = true;
          return 0;
        },
        &timedOut);
    // The timer holds the address of timedOut. Being declared later, owner is destroyed first, so
    // the source is dropped while the flag still exists.
    const EventSource owner(timer);
    while (!done() && !timedOut) sd_event_run(loop_.get(), UINT64_MAX);
    // Asked once more, so a condition met just as the timer fired still counts as success.
    return done();
  }

  // Runs everything that is ready now: the events already sent and what they defer.
  void drain() {
    // A timeout of 0 makes the call return 0 when nothing is ready; an error is negative and ends
    // the loop as well.
    while (sd_event_run(loop_.get(), 0) > 0) {
    }
  }

  // One press of the shortcut, waited for.
  void pressShortcut() {
    // Comparing with the count before the press lets a test call this several times.
    const int before = calls_;
    press("ctrl+alt+super+w");
    ASSERT_TRUE(runUntil([&] { return calls_ > before; })) << "the shortcut did not arrive";
    // A wrong second run of the action for the same press would happen here, before the caller
    // compares the count.
    drain();
  }

  XcbLibrary xcb_;
  EventLoop loop_;
  OtherClient& other_ = otherClient();
  xcb_keycode_t w_ = 0;
  // Which bit NumLock uses depends on the keymap, so it is looked up in SetUp.
  std::uint16_t numLock_ = 0;
  // Raised by the action from SetUp; a test that installs its own action must count for itself.
  int calls_ = 0;
};

TEST_F(HotKeyTest, NewHotKeyIsOkAndHoldsNothing) {
  HotKey hot(loop_.get(), xcb_);
  EXPECT_TRUE(hot.ok());
  EXPECT_TRUE(other_.canTake(w_));
  hot.set(false);
  // Turning off a shortcut that was not on counts as success.
  EXPECT_TRUE(hot.ok());
  EXPECT_TRUE(other_.canTake(w_));
}

// A system without the X client library: registering fails and holds
// nothing, and saying so is left to the library's one log line.
TEST_F(HotKeyTest, WithoutTheXLibraryRegisteringFails) {
  XcbLibrary missing("libkavunaruro-no-such-xcb.so.1");
  HotKey hot(loop_.get(), missing);
  hot.set(true);
  EXPECT_FALSE(hot.ok());
  EXPECT_TRUE(other_.canTake(w_));
  EXPECT_NE(missing.error(), "");
  hot.check();
  EXPECT_FALSE(hot.ok()) << "no library appears on a later check";
}

TEST_F(HotKeyTest, EachPressRunsTheActionOnceOnTheLoop) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  EXPECT_FALSE(other_.canTake(w_)) << "the shortcut is held";
  pressShortcut();
  EXPECT_EQ(calls_, 1);
  pressShortcut();
  EXPECT_EQ(calls_, 2);
}

TEST_F(HotKeyTest, OnlyTheFullCombinationCounts) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  // Each entry lacks at least one modifier, except the last, which adds Shift.
  for (const char* keys :
       {"w", "ctrl+alt+w", "super+w", "ctrl+super+w", "alt+super+w", "shift+ctrl+alt+super+w"})
    press(keys);
  drain();
  EXPECT_EQ(calls_, 0);
  // The full combination must still work, otherwise the zero above could simply mean a dead
  // shortcut.
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

struct LockCase {
  const char* what;
  std::vector<const char*> keys;
};
// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.what; }

class HotKeyLockTest : public HotKeyTest, public testing::WithParamInterface<LockCase> {};

TEST_P(HotKeyLockTest, WorksWithLockKeysOn) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  // A grab matches the modifier state exactly, so a lock that is on makes a different combination.
  // With NumLock on Mod2 (16) and CapsLock as 2, the case with both expects 18.
  std::uint16_t expected = 0;
  for (const char* key : GetParam().keys) {
    press(key);
    expected |= std::string(key) == "Caps_Lock" ? std::uint16_t{XCB_MOD_MASK_LOCK} : numLock_;
  }
  // Fails if a lock was already on at the start, since the press would then have switched it off.
  ASSERT_EQ(other_.state() & (XCB_MOD_MASK_LOCK | numLock_), expected) << "the locks are on";
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

INSTANTIATE_TEST_SUITE_P(HotKey, HotKeyLockTest,
                         testing::Values(LockCase{"NumLock", {"Num_Lock"}},
                                         LockCase{"CapsLock", {"Caps_Lock"}},
                                         LockCase{"Both", {"Num_Lock", "Caps_Lock"}}),
                         [](const auto& c) { return std::string(c.param.what); });

TEST_F(HotKeyTest, TakenCombinationFailsAndLeavesNothingHeld) {
  ASSERT_TRUE(other_.grab(w_, combination));
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  EXPECT_FALSE(hot.ok());
  // The grabs with the lock keys that did succeed were let go again.
  other_.ungrab(w_, combination);
  // With NumLock as 16 the four probes add 0, 2, 16 and 18 to the combination.
  const std::uint16_t lock = XCB_MOD_MASK_LOCK;
  for (const std::uint16_t locks :
       {std::uint16_t{0}, lock, numLock_, std::uint16_t(lock | numLock_)})
    EXPECT_TRUE(other_.canTake(w_, locks)) << "locks " << locks;

  // While another client holds the combination, set(false) must still clear the failure, as
  // nothing is asked for any more.
  ASSERT_TRUE(other_.grab(w_, combination));
  hot.set(false);
  EXPECT_TRUE(hot.ok());
  other_.ungrab(w_, combination);
  hot.set(true);
  EXPECT_TRUE(hot.ok());
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

// Registration is all or nothing: one refused lock variant makes it fail, and the variants already
// granted must be given up.
TEST_F(HotKeyTest, TakenWithALockKeyOnlyFailsToo) {
  ASSERT_TRUE(other_.grab(w_, static_cast<std::uint16_t>(combination | numLock_)));
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  EXPECT_FALSE(hot.ok());
  // The test's own grab includes the NumLock bit, so probing the plain combination doesn't disturb
  // it.
  EXPECT_TRUE(other_.canTake(w_)) << "nothing is left held";
  other_.ungrab(w_, static_cast<std::uint16_t>(combination | numLock_));
}

TEST_F(HotKeyTest, SetTrueTwiceStillOneActionPerPress) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

TEST_F(HotKeyTest, PressReadDuringSetIsNotLost) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  press("ctrl+alt+super+w");
  // Registering again talks to the server and so reads the pending press
  // off the socket before the loop has seen it.
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  // The press now waits in the client's memory and the socket may stay silent, so the loop must be
  // woken for it in some other way than by new data.
  ASSERT_TRUE(runUntil([&] { return calls_ > 0; }));
  drain();
  EXPECT_EQ(calls_, 1);
}

TEST_F(HotKeyTest, SetFalseReleasesTheShortcut) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  hot.set(false);
  EXPECT_TRUE(hot.ok());
  EXPECT_TRUE(other_.canTake(w_));
  press("ctrl+alt+super+w");
  drain();
  EXPECT_EQ(calls_, 0);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

// The action is looked up when a press is handled, not when the shortcut is registered, so
// replacing it needs no new set(true).
TEST_F(HotKeyTest, PressCallsTheActionSetWhenItRuns) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  int first = 0;
  int second = 0;
  HotKey::action = [&] { ++first; };
  press("ctrl+alt+super+w");
  ASSERT_TRUE(runUntil([&] { return first > 0; }));
  HotKey::action = [&] { ++second; };
  press("ctrl+alt+super+w");
  ASSERT_TRUE(runUntil([&] { return second > 0; }));
  drain();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(HotKeyTest, PressWithoutActionDoesNothingAndIsNotKept) {
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  HotKey::action = nullptr;
  press("ctrl+alt+super+w");
  drain();
  HotKey::action = [&] { ++calls_; };
  pressShortcut();
  // A press kept from the time without an action would make this 2.
  EXPECT_EQ(calls_, 1);
}

TEST_F(HotKeyTest, ActionMayDestroyTheHotKey) {
  auto hot = std::make_unique<HotKey>(loop_.get(), xcb_);
  hot->set(true);
  ASSERT_TRUE(hot->ok());
  // The lambda lives in the static HotKey::action, not in the object, so it outlasts the reset.
  // The HotKey must not touch its members after the action returns, and pressShortcut keeps
  // running the loop after that.
  HotKey::action = [&] {
    ++calls_;
    hot.reset();
  };
  pressShortcut();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(hot, nullptr);
  EXPECT_TRUE(other_.becomesFree(w_)) << "the closed connection let go of the shortcut";
}

TEST_F(HotKeyTest, FollowsTheKeyboardMapping) {
  const xcb_keycode_t q = other_.keycodeOf(0x0071);
  ASSERT_NE(q, 0);
  HotKey hot(loop_.get(), xcb_);
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  other_.swapKeys(w_, q);  // W now sits where Q was
  ASSERT_EQ(other_.keycodeOf(keysymW), q);
  // Wait until the shortcut has moved to the new key.
  const bool moved = runUntil([&] { return !other_.canTake(q); });
  // The mapping is put back before the assertion, because a failure there returns at once and
  // would leave the shared server with swapped keys.
  other_.swapKeys(w_, q);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(hot.ok());
  ASSERT_TRUE(runUntil([&] { return !other_.canTake(w_); }));
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

// Points DISPLAY elsewhere for one test.
class DisplayOverride {
 public:
  // A null pointer removes the variable, while an empty string sets it to empty. Programs started
  // in this scope, xdotool included, inherit the change, so press() would not reach the harness's
  // server here.
  explicit DisplayOverride(const char* display) {
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    if (display)
      ::setenv("DISPLAY", display, 1);
    else
      ::unsetenv("DISPLAY");
  }
  ~DisplayOverride() {
    if (saved_)
      ::setenv("DISPLAY", saved_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
  }

 private:
  // Empty if DISPLAY was not set, in which case the destructor removes it again.
  std::optional<std::string> saved_;
};

TEST_F(HotKeyTest, WithoutDisplayNotOk) {
  // The cast gives the list one element type, const char*, so that a null pointer can stand for an
  // unset variable.
  for (const char* display : {static_cast<const char*>(nullptr), ":4242", ""}) {
    const DisplayOverride none(display);
    HotKey hot(loop_.get(), xcb_);
    hot.set(true);
    EXPECT_FALSE(hot.ok()) << (display ? display : "unset");
    hot.set(false);
    EXPECT_TRUE(hot.ok());
  }
}

// An X server of the test's own, so that it can die under the HotKey.
class PrivateXServer {
 public:
  // display: a number to take (":N"); empty for a free one.
  explicit PrivateXServer(const std::string& display = {}) {
    // Xvfb writes its display number and a newline to this pipe once it is ready, so reading it
    // both waits for the start and tells the number.
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{"Xvfb", "-displayfd", fd,  "-nolisten",
                                  "tcp",  "-screen",    "0", "64x64x24"};
    if (!display.empty()) args.insert(args.begin() + 1, display);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has closed its write end by now, so if Xvfb exits early the read meets the end of
    // the pipe instead of blocking, and display_ stays empty. An answer of "99" and a newline
    // gives ":99".
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  // A copy would hold the same pid and stop the process a second time.
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() { stop(); }

  const std::string& display() const { return display_; }
  void stop() {
    // The guard makes a second stop() harmless, as when the destructor follows an explicit call.
    // It also matters for kill, where -1 addresses every process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // waitpid has returned, so the server process is gone once stop() ends.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

TEST_F(HotKeyTest, ServerGoneLeavesNoBusyLoop) {
  PrivateXServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  int changes = 0;
  // The last argument is called when the state changes by itself; here it only counts.
  HotKey hot(loop_.get(), xcb_, nullptr, [&changes] { ++changes; });
  {
    // The override covers set(true), which is when HotKey connects. Leaving the scope brings the
    // harness's display back for the last part.
    const DisplayOverride there(server.display().c_str());
    hot.set(true);
    ASSERT_TRUE(hot.ok());
    server.stop();
    // The loop notices the closed connection, then has nothing more to do.
    int busy = 0;
    while (busy < 100 && sd_event_run(loop_.get(), 0) > 0) ++busy;
    EXPECT_LT(busy, 100) << "the dead connection keeps waking the loop";
    EXPECT_FALSE(hot.ok()) << "a lost connection holds no shortcut";
    EXPECT_EQ(changes, 1) << "the owner hears that the shortcut is gone";
    hot.set(true);
    EXPECT_FALSE(hot.ok()) << "no server to register with";
  }
  // Back on the harness's server the shortcut works again.
  hot.set(true);
  ASSERT_TRUE(hot.ok());
  pressShortcut();
  EXPECT_EQ(calls_, 1);
}

TEST_F(HotKeyTest, GrabsAgainOnceTheServerIsBack) {
  // Kept outside the scope because the first server object is gone when its number is needed
  // again.
  std::string display;
  int changes = 0;
  HotKey hot(loop_.get(), xcb_, nullptr, [&changes] { ++changes; });
  {
    PrivateXServer first;
    ASSERT_FALSE(first.display().empty()) << "Xvfb did not start";
    display = first.display();
    const DisplayOverride there(display.c_str());
    hot.set(true);
    ASSERT_TRUE(hot.ok());
    first.stop();
    ASSERT_TRUE(runUntil([&] { return !hot.ok(); })) << "the loss was not noticed";
    // This failed attempt must not be reported: the final count of 2 has room only for the loss
    // and the return.
    hot.check();  // nothing to connect to yet
    EXPECT_FALSE(hot.ok());
  }
  // A server comes up again where the old one was.
  PrivateXServer second(display);
  ASSERT_EQ(second.display(), display) << "Xvfb did not start on " << display;
  const DisplayOverride there(display.c_str());
  hot.check();
  EXPECT_TRUE(hot.ok());
  EXPECT_EQ(changes, 2) << "lost, then registered again";
  int screen = 0;
  // The shared client is connected to the harness's server, so the grab on the new server has to
  // be probed by a client of its own.
  const test::XClient other(test::connectXClient(&screen));
  ASSERT_TRUE(other);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
  const test::XClientKeySymbols syms(xcb_key_symbols_alloc(other.get()));
  const XcbPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(syms.get(), keysymW));
  ASSERT_TRUE(codes);
  const XcbPtr<xcb_generic_error_t> error(xcb_request_check(
      other.get(), xcb_grab_key_checked(other.get(), 1, root, combination, codes.get()[0],
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  // An error is the wanted result here: the server refuses the grab because another client has it.
  EXPECT_TRUE(error) << "the new server's shortcut is held by the HotKey";
}

}  // namespace
}  // namespace kr
