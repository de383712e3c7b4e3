// The built application with the full-screen, media and application
// settings on, on private buses and Xvfb: a full-screen window, a playing
// player or a listed application that runs keeps the machine awake with an
// automatic session, told by the texts only.

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/fd.h"
#include "linux/bus/bus.h"
#include "tests/e2e/control_property.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/running_app.h"
#include "tests/sources/window_manager.h"
#include "tests/support/child_process.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"
#include "tests/support/x_client.h"

namespace kr::test {
namespace {

// Another X client that names one window active and then the other, as fast
// as the server takes it, on its own connection, until stopped; the last
// one named is `last`.
class ActiveWindowFlood {
 public:
  ActiveWindowFlood(xcb_window_t first, xcb_window_t last)
      : thread_([this, first, last] { run(first, last); }) {}
  ActiveWindowFlood(const ActiveWindowFlood&) = delete;
  ActiveWindowFlood& operator=(const ActiveWindowFlood&) = delete;
  ~ActiveWindowFlood() { stop(); }

  // Ends the flood once the last change is on the server; how many changes.
  long stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return changes_;
  }

 private:
  void run(xcb_window_t first, xcb_window_t last) {
    int screen = 0;
    const XClient c = connectXClient(&screen);
    if (!c) return;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (; roots.rem > 0 && screen > 0; --screen) xcb_screen_next(&roots);
    const xcb_window_t root = roots.data->root;
    const std::string_view name = "_NET_ACTIVE_WINDOW";
    const XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        c.get(), xcb_intern_atom(c.get(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    if (!atom) return;
    const xcb_window_t windows[] = {first, last};
    long n = 0;
    while (!stop_) {
      for (int i = 0; i < 1000; ++i, ++n)
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32,
                            1, &windows[n % 2]);
      xcb_flush(c.get());
    }
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32, 1,
                        &last);
    const XcbPtr<xcb_get_input_focus_reply_t> sync(
        xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    changes_ = n + 1;
  }

  std::atomic<bool> stop_ = false;
  long changes_ = 0;
  std::thread thread_;
};

class SourcesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ok()) << "no X server";
    wm_.activate(0);
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    // A panel's watcher, so that the item is in a tray as on a desktop.
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    gnome_ = startDouble(kGnomeSession);
    screensaver_ = startDouble(kScreenSaver);
    for (MockService* m : {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get()})
      ASSERT_TRUE(m->ready()) << m->name() << " did not start";
    std::filesystem::remove_all(settingsFile().parent_path());
    installPlayer();
    writeSettings({{"startAtLaunch", "false"},
                   {"whileFullscreen", "true"},
                   {"whileMedia", "true"},
                   {"whileApps", "org.example.Player"}});
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
    app_ = std::make_unique<RunningApp>(std::vector<std::string>{}, stderrFile().string());
    ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  }

  void TearDown() override {
    if (app_) app_->process().stop();
  }

  bool shows(const std::string& text) {
    std::string shown;
    const bool ok =
        eventually([&] { return (shown = stringProperty(bus_.get(), "Text")) == text; });
    EXPECT_TRUE(ok) << "shows " << shown << " instead of " << text;
    return ok;
  }

  // A desktop entry whose program is a copy of sleep, in the harness's
  // private data folder.
  void installPlayer() {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_TRUE(data && *data) << "the harness sets XDG_DATA_HOME";
    const std::filesystem::path root(data);
    std::filesystem::create_directories(root / "applications");
    std::filesystem::create_directories(root / "bin");
    program_ = root / "bin" / "krplayer";
    std::filesystem::copy_file("/bin/sleep", program_,
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(root / "applications" / "org.example.Player.desktop")
        << "[Desktop Entry]\nType=Application\nName=Player\nName[ja]=プレーヤー\nExec="
        << program_.string() << " %U\n";
  }

  static std::filesystem::path stderrFile() { return testDir() / "sources_e2e.stderr"; }

  std::size_t posted() {
    const auto shown = postedNotifications(notifications_->bus());
    return shown ? shown->size() : 1000;
  }

  std::filesystem::path program_;
  WindowManager wm_;
  std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
};

TEST_F(SourcesE2E, AFlickeringFullScreenWindowAndAPlayerKeepAwakeQuietly) {
  ASSERT_TRUE(shows("眠れる"));
  const std::size_t before = posted();
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  wm_.setFullscreen(video, true);
  wm_.setFullscreen(other, false);
  // Entered and left ten times in a moment, ending full screen.
  for (int i = 0; i < 10; ++i) {
    wm_.activate(video);
    wm_.activate(other);
  }
  wm_.activate(video);
  ASSERT_TRUE(shows("起きている・画面も（自動：全画面）"));
  EXPECT_EQ(stringProperty(bus_.get(), "Look"), "display");
  EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "全画面");
  wm_.setFullscreen(video, false);
  ASSERT_TRUE(shows("眠れる"));

  ChildProcess player({"/usr/bin/python3",
                       std::string(KR_SOURCE_DIR) + "/tests/mocks/mpris_player.py", "music",
                       "--playing"});
  ASSERT_TRUE(shows("起きている・画面も（自動：再生中）"));
  player.stop();
  ASSERT_TRUE(shows("眠れる"));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

// Tens of thousands of changes of the active window a second, and the tray
// held still for a moment meanwhile as on a busy machine: it answers at
// once all along, and ends in the state of the window left active.
TEST_F(SourcesE2E, AFloodOfActiveWindowChangesLeavesTheTrayResponsive) {
  ASSERT_TRUE(shows("眠れる"));
  const xcb_window_t video = wm_.create();
  const xcb_window_t other = wm_.create();
  wm_.setFullscreen(video, true);
  wm_.setFullscreen(other, false);
  // A read that the tray leaves unanswered fails here rather than in 25 s.
  ASSERT_GE(sd_bus_set_method_call_timeout(bus_.get(), 10'000'000), 0);
  std::chrono::steady_clock::duration slowest{};
  long changes = 0;
  {
    ActiveWindowFlood flood(other, video);
    for (int pause = 0; pause < 3; ++pause) {
      ASSERT_TRUE(app_->process().kill(SIGSTOP));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      ASSERT_TRUE(app_->process().kill(SIGCONT));
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (std::chrono::steady_clock::now() < until) {
        const auto asked = std::chrono::steady_clock::now();
        const std::string text = stringProperty(bus_.get(), "Text");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        ASSERT_NE(text.front(), '(') << text;
      }
    }
    changes = flood.stop();
  }
  EXPECT_GT(changes, 10'000) << "the flood was too slow to test anything";
  EXPECT_LT(slowest, kAnswerBound)
      << "a read took " << std::chrono::duration<double>(slowest).count() << " s under " << changes
      << " changes of the active window";
  ASSERT_TRUE(shows("起きている・画面も（自動：全画面）"));
  wm_.activate(other);
  ASSERT_TRUE(shows("眠れる"));
}

TEST_F(SourcesE2E, AListedApplicationKeepsAwakeWhileItsProgramRuns) {
  ASSERT_TRUE(shows("眠れる"));
  const std::size_t before = posted();
  {
    // Seen by the periodic check, the next after it started.
    ChildProcess player({program_.string(), "600"});
    ASSERT_TRUE(eventually(
        [&] {
          return stringProperty(bus_.get(), "Text") == "起きている・画面も（自動：プレーヤー）";
        },
        std::chrono::seconds(30)))
        << stringProperty(bus_.get(), "Text");
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "プレーヤー");
    // Two copies: the application ends with the last.
    ChildProcess second({program_.string(), "600"});
    const std::filesystem::path exe = "/proc/" + std::to_string(second.pid()) + "/exe";
    ASSERT_TRUE(eventually([&] {
      std::error_code e;
      return std::filesystem::read_symlink(exe, e) == program_;
    }));
    player.stop();
    EXPECT_EQ(stringProperty(bus_.get(), "Automatic"), "プレーヤー");
  }
  // Its end is seen at once, through the process descriptors.
  ASSERT_TRUE(shows("眠れる"));
  EXPECT_EQ(posted(), before) << "an automatic start or end was told";
}

// How often the doubles were asked for an inhibition.
std::size_t inhibitCalls(MockService& service, const char* path) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(service.bus(), service.name().c_str(), path, "org.freedesktop.DBus.Mock",
                         "GetMethodCalls", error.get(), &reply, "s", "Inhibit") < 0)
    return 100000;
  BusMessage owned(reply);
  std::size_t calls = 0;
  if (sd_bus_message_enter_container(reply, 'a', "(tav)") < 0) return 100000;
  while (sd_bus_message_skip(reply, "(tav)") > 0) ++calls;
  return calls;
}

// Counts the replacements of the settings file (a rename onto its name).
class FileReplacements {
 public:
  FileReplacements()
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(settingsFile().filename().string()) {
    if (fd_)
      ::inotify_add_watch(fd_.get(), settingsFile().parent_path().c_str(),
                          IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  bool ok() const { return static_cast<bool>(fd_); }
  std::size_t count() {
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      if (n <= 0) return count_;
      for (const char* at = buffer; at < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(at);
        if (e->len > 0 && name_ == e->name) ++count_;
        at += sizeof(inotify_event) + e->len;
      }
    }
  }

 private:
  Fd fd_;
  std::string name_;
  std::size_t count_ = 0;
};

std::size_t warningLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) lines += line.find("warning") != line.npos;
  return lines;
}

// A player flapping between Playing and Paused hundreds of times a second
// keeps one session: its ends settle before they act, so the session is
// neither ended nor counted again, the inhibitions are not asked for again
// and the settings file is hardly written.
TEST_F(SourcesE2E, AFlappingPlayerKeepsOneQuietSession) {
  ASSERT_TRUE(shows("眠れる"));
  FileReplacements writes;
  ASSERT_TRUE(writes.ok());
  const std::size_t inhibitsBefore =
      inhibitCalls(*gnome_, kGnomeSession.path) + inhibitCalls(*screensaver_, kScreenSaver.path);
  const std::size_t warningsBefore = warningLines(stderrFile());

  // Counts the flips as they go out, so that the test waits for them.
  Bus watcher = openSessionBus();
  ASSERT_TRUE(watcher);
  std::size_t flips = 0;
  sd_bus_slot* slot = nullptr;
  ASSERT_GE(sd_bus_add_match(
                watcher.get(), &slot,
                "type='signal',interface='org.freedesktop.DBus.Properties',"
                "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'",
                [](sd_bus_message*, void* count, sd_bus_error*) {
                  ++*static_cast<std::size_t*>(count);
                  return 0;
                },
                &flips),
            0);
  BusSlot owned(slot);
  ChildProcess player({"/usr/bin/python3",
                       std::string(KR_SOURCE_DIR) + "/tests/mocks/mpris_player.py", "flapper",
                       "--flap", "800"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (flips < 2400 && std::chrono::steady_clock::now() < deadline) {
    if (sd_bus_process(watcher.get(), nullptr) > 0) continue;
    sd_bus_wait(watcher.get(), 100000);
  }
  ASSERT_GE(flips, 2400u) << "the player did not flap";
  EXPECT_EQ(stringProperty(bus_.get(), "Text"), "起きている・画面も（自動：再生中）");

  BusError error;
  ASSERT_GE(
      sd_bus_call_method(bus_.get(), "org.mpris.MediaPlayer2.flapper", "/org/mpris/MediaPlayer2",
                         "org.mpris.MediaPlayer2.Player", "Pause", error.get(), nullptr, ""),
      0);
  ASSERT_TRUE(shows("眠れる"));

  const std::int64_t sessions = std::stoll(storedSettings()["statCount"]);
  EXPECT_LE(sessions, 2) << "sessions counted";
  EXPECT_LE(writes.count(), 8u) << "writes of the settings file";
  const std::size_t inhibits = inhibitCalls(*gnome_, kGnomeSession.path) +
                               inhibitCalls(*screensaver_, kScreenSaver.path) - inhibitsBefore;
  EXPECT_LE(inhibits, 6u) << "inhibitions asked for";
  EXPECT_LE(warningLines(stderrFile()) - warningsBefore, 2u);
}

// Another program saves the settings file as an editor does (a new file
// renamed over it) while the tray writes it again and again: every save
// is kept.
TEST_F(SourcesE2E, EditorSavesMadeWhileItWritesAreKept) {
  ASSERT_TRUE(shows("眠れる"));
  const std::filesystem::path file = settingsFile();
  // Each toggle starts or stops a session, and each writes the statistics.
  std::atomic<bool> done = false;
  std::atomic<int> toggles = 0;
  std::thread toggler([&] {
    Bus bus = openSessionBus();
    while (bus && !done) {
      BusError error;
      if (sd_bus_call_method(bus.get(), kApplicationId, kControlPath, kControlInterface, "Toggle",
                             error.get(), nullptr, "") >= 0)
        ++toggles;
    }
  });
  constexpr int kSaves = 100;
  for (int i = 0; i < kSaves; ++i) {
    std::ostringstream text;
    text << std::ifstream(file).rdbuf() << "edit" << i << "=1\n";
    const std::filesystem::path next = file.string() + ".new";
    std::ofstream(next) << text.str();
    std::filesystem::rename(next, file);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  toggler.join();
  EXPECT_GT(toggles, 20) << "the tray hardly wrote";
  const std::map<std::string, std::string> stored = storedSettings();
  int lost = 0;
  for (int i = 0; i < kSaves; ++i) lost += !stored.contains("edit" + std::to_string(i));
  EXPECT_EQ(lost, 0) << "saves lost of " << kSaves << ", with " << toggles << " toggles";
  EXPECT_EQ(stored.at("whileMedia"), "true");
}

}  // namespace
}  // namespace kr::test
