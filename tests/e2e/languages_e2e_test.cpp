// The built application under the locales of its users: the menu's first
// row, the tooltip and --status in the language the environment names, with
// the clock time in that locale's form; a notification in German; and the
// self-test passing whatever the locale. The locales are compiled into the
// test's own folder (LOCPATH).

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/bus/bus.h"
#include "tests/e2e/command_line.h"
#include "tests/e2e/posted_notifications.h"
#include "tests/e2e/rival_process.h"
#include "tests/e2e/running_app.h"
#include "tests/e2e/tray_host.h"
#include "tests/support/inhibition_doubles.h"
#include "tests/support/mock_service.h"

namespace fs = std::filesystem;

namespace kr::test {
namespace {

// One locale and the first menu row expected under it. All members point at string literals, so
// copying a Language is cheap and leaves nothing to free.
struct Language {
  const char* name;
  const char* lang;       // LANG
  const char* languages;  // LANGUAGE, or null for none
  // The first row of a session until 15:00 with the screen kept on: how it
  // begins and how it ends; the time left lies between.
  const char* begins;
  const char* ends;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the bytes of the struct.
void PrintTo(const Language& l, std::ostream* os) { *os << l.name; }

const Language kJapanese{"ja", "ja_JP.UTF-8", nullptr, "起きている・画面も　残り", "（15:00まで）"};

// The order matters: GermanNotificationsAndRows takes de_DE by its index, 6. The C and POSIX rows
// expect the same Japanese texts as ja_JP.
const Language kLanguages[] = {
    kJapanese,
    {"C", "C", nullptr, kJapanese.begins, kJapanese.ends},
    {"C_UTF8", "C.UTF-8", nullptr, kJapanese.begins, kJapanese.ends},
    {"POSIX", "POSIX", nullptr, kJapanese.begins, kJapanese.ends},
    {"en_US", "en_US.UTF-8", nullptr, "Staying awake, screen on — ", " left (until 3:00 PM)"},
    {"en_GB", "en_GB.UTF-8", nullptr, "Staying awake, screen on — ", " left (until 15:00)"},
    {"de_DE", "de_DE.UTF-8", nullptr, "Hält wach, Bildschirm an – noch ", " (bis 15:00)"},
    // No Portuguese catalogue: English, never Japanese.
    {"pt_BR", "pt_BR.UTF-8", nullptr, "Staying awake, screen on — ", " left (until 15:00)"},
    {"LANGUAGE_fr_de", "de_DE.UTF-8", "fr:de", "Éveillé, écran allumé – reste ",
     " (jusqu’à 15:00)"},
};

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Lengths are in bytes of UTF-8. For en_GB the two parts take 29 and 19 bytes, so a row of 48
// bytes, with no time left between them, is refused and one of 49 passes.
bool isFirstRow(const std::string& text, const Language& l) {
  return text.starts_with(l.begins) && text.ends_with(l.ends) &&
         text.size() > std::string(l.begins).size() + std::string(l.ends).size();
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, so back() is the last line of
// text. Empty input gives an empty vector, which callers must check before using back().
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LocaleDesktop : public testing::Test {
 protected:
  // Runs once for each suite built on this fixture, LocaleDesktop and Languages alike. Nothing is
  // asserted here; SetUp checks the results before each test.
  static void SetUpTestSuite() {
    locales_ = testDir() / "locales";
    fs::create_directories(locales_);
    // Keep this list equal to the one in SetUp. French needs no entry, since its row runs under
    // the de_DE locale and asks for French through LANGUAGE.
    for (const char* name : {"ja_JP", "en_US", "en_GB", "de_DE", "pt_BR", "C"}) {
      const std::string cmd = "localedef -i " + std::string(name) + " -f UTF-8 '" +
                              (locales_ / (std::string(name) + ".UTF-8")).string() +
                              "' >/dev/null 2>&1";
      // The exit status can't decide success, so SetUp looks for the locale's folder instead.
      [[maybe_unused]] const int status = std::system(cmd.c_str());  // warnings still build it
    }
    notifications_ =
        std::make_unique<MockService>("org.freedesktop.Notifications", "notification_daemon");
    watcher_ = std::make_unique<MockService>("org.kde.StatusNotifierWatcher",
                                             mockTemplate("sni_watcher.py"));
    gnome_ = startDouble(kGnomeSession, kSuspendOnly);
    screensaver_ = startDouble(kScreenSaver);
    logind_ = startDouble(kLogind);
  }
  // The doubles are static and would otherwise outlive the suite, still there when the next suite
  // starts its own.
  static void TearDownTestSuite() {
    notifications_.reset();
    watcher_.reset();
    gnome_.reset();
    screensaver_.reset();
    logind_.reset();
  }

  void SetUp() override {
    // The null test comes first, both in the condition and in the message, so a double that was
    // never created fails the test without being dereferenced.
    for (MockService* m :
         {notifications_.get(), watcher_.get(), gnome_.get(), screensaver_.get(), logind_.get()})
      ASSERT_TRUE(m && m->ready()) << (m ? m->name() : "a double") << " did not start";
    for (const char* name : {"ja_JP", "en_US", "en_GB", "de_DE", "pt_BR", "C"})
      ASSERT_TRUE(fs::is_directory(locales_ / (std::string(name) + ".UTF-8")))
          << "localedef could not build " << name << " (package locales)";
    // Settings stored by an earlier test must be gone before the application starts and reads
    // them.
    fs::remove_all(settingsFile().parent_path());
    bus_ = openSessionBus();
    ASSERT_TRUE(bus_);
  }

  void TearDown() override {
    // Null when SetUp failed or the test started no application, as in the self-test.
    if (app_) app_->process().stop();
  }

  // The fr_de row gives LANG=de_DE.UTF-8 and LANGUAGE=fr:de. With null languages the entry is the
  // bare word LANGUAGE, without an equals sign. LOCPATH makes glibc look in the folder filled by
  // SetUpTestSuite.
  static std::vector<std::string> environment(const Language& l) {
    return {std::string("LANG=") + l.lang,
            l.languages ? std::string("LANGUAGE=") + l.languages : std::string("LANGUAGE"),
            "LOCPATH=" + locales_.string(), "TZ=UTC"};
  }

  static inline fs::path locales_;
  static inline std::unique_ptr<MockService> notifications_, watcher_, gnome_, screensaver_,
      logind_;
  Bus bus_;
  std::unique_ptr<RunningApp> app_;
};

class Languages : public LocaleDesktop, public testing::WithParamInterface<Language> {};

TEST_P(Languages, MenuTooltipAndStatusSpeakTheLanguageWithItsClock) {
  const Language& l = GetParam();
  app_ = std::make_unique<RunningApp>(environment(l));
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  TrayHost host(bus_.get());
  ASSERT_TRUE(host.findItem(RunningApp::owner(bus_.get()), kAppTimeout));

  const CommandResult start = runCommand({"--start", "15:00"});
  ASSERT_EQ(start.status, 0) << start.err;
  // The screen's hold is granted a moment after the session starts.
  std::string first;
  EXPECT_TRUE(eventually([&] {
    const std::optional<MenuRow> menu = host.layout();
    // A missing or empty menu becomes an empty string, which isFirstRow refuses, so polling goes
    // on. The last label seen stays in first for the failure message and the comparisons below.
    first = menu && !menu->children.empty() ? menu->children.front().label : std::string();
    return isFirstRow(first, l);
  })) << first;
  EXPECT_EQ(host.tooltipTitle(), first);
  // The locale under test isn't passed here, yet the output must equal the running application's
  // row.
  const CommandResult status = runCommand({"--status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out, first + "\n");
}

TEST_P(Languages, SelfTestChecksTheJapaneseTextsAndPasses) {
  const CommandResult run = runCommand({"--selftest"}, environment(GetParam()));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::vector<std::string> got = lines(run.out);
  ASSERT_FALSE(got.empty());
  long passed = 0;
  // Each comparison adds 0 or 1, so this counts the lines that begin with the tick.
  for (const std::string& line : got) passed += line.starts_with("✓ ");
  // An exact count: a check added to or dropped from the self-test needs a new number here.
  EXPECT_EQ(passed, 61) << run.out;
  EXPECT_EQ(got.back(), "自己テスト OK");
  // Expected in Japanese under every row of kLanguages, like the closing line.
  EXPECT_TRUE(contains(run.out, "8,187時間")) << run.out;
}

// A rival that runs at the start is told in German, in the notification and
// in its row of the menu.
TEST_F(LocaleDesktop, GermanNotificationsAndRows) {
  if (!foreignRivals().empty()) GTEST_SKIP() << "another rival application runs here";
  // Written before the launch; with no session started at launch, the first row checked at the end
  // is the idle one.
  writeSettings({{"startAtLaunch", "false"}, {"hotkey", "false"}});
  ChildProcess rival = startProgramNamed("caffeine-ng");
  const Language german = kLanguages[6];
  // Guards the fixed index: a row inserted earlier in kLanguages stops the test here rather than
  // checking German texts under another locale.
  ASSERT_STREQ(german.name, "de_DE");
  app_ = std::make_unique<RunningApp>(environment(german));
  ASSERT_TRUE(app_->waitUntilOwned(bus_.get())) << "the application did not start";
  // A failed read of the notifications counts as not told yet, so eventually can ask again.
  const auto told = [&] {
    const auto shown = postedNotifications(notifications_->bus());
    if (shown)
      for (const Posted& p : *shown)
        if (p.summary == "Hält ebenfalls wach" && p.body == "Caffeine") return true;
    return false;
  };
  EXPECT_TRUE(eventually(told));
  TrayHost host(bus_.get());
  ASSERT_TRUE(host.findItem(RunningApp::owner(bus_.get()), kAppTimeout));
  const std::optional<MenuRow> menu = host.layout();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->child("Hält ebenfalls wach: Caffeine"))
      << testing::PrintToString(menu->labels());
  EXPECT_TRUE(menu->child("Beenden")) << testing::PrintToString(menu->labels());
  EXPECT_EQ(menu->children.front().label, "Ruhezustand erlaubt");
}

// The name becomes the last part of the test's name, as in
// Locales/Languages.SelfTestChecksTheJapaneseTextsAndPasses/pt_BR. GoogleTest wants these unique
// and made of letters, digits and underscores, hence C_UTF8 for C.UTF-8.
INSTANTIATE_TEST_SUITE_P(Locales, Languages, testing::ValuesIn(kLanguages),
                         [](const testing::TestParamInfo<Language>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace kr::test
