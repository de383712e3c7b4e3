// The texts with the German catalogue of the build tree turned on, as the
// tray application turns it on under LANG=de_DE.UTF-8: the plural forms the
// catalogue picks, the parts in the translator's order, and the numbers and
// clock times of the German locale.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <date/tz.h>

#include "app/controller.h"
#include "app/fmt.h"
#include "app/menu.h"
#include "base/translation.h"
#include "linux/os/translations.h"
#include "tests/texts/support.h"

// glibc's newlocale() does not free its copy of LOCPATH (argz_add_sep).
extern "C" const char* __lsan_default_suppressions() { return "leak:argz_add_sep\n"; }

namespace kr {
namespace {

class German : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path locales =
        std::filesystem::path(std::getenv("KR_TEST_DIR")) / "locales";
    std::filesystem::create_directories(locales);
    const std::string cmd =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(cmd.c_str());  // warnings still build it
    built_ = std::filesystem::is_directory(locales / "de_DE.UTF-8");
    ::setenv("LOCPATH", locales.c_str(), 1);
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::unsetenv("LANGUAGE");
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    turnOnTranslations(KR_BINARY_DIR "/locale");
  }
  void SetUp() override {
    ASSERT_TRUE(built_) << "localedef could not build de_DE (package locales)";
    ASSERT_TRUE(translated()) << "the German catalogue of the build tree was not turned on";
  }
  static inline bool built_ = false;
};

TEST_F(German, CountsTakeTheCataloguesPluralForms) {
  const struct {
    double seconds;
    const char* remain;
    const char* total;
  } cases[] = {
      {60, "1 Minute", "1 Minute"},
      {2700, "45 Minuten", "45 Minuten"},
      {3600, "1:00", "1 Stunde"},
      {7200, "2:00", "2 Stunden"},
      {86400 + 3600, "1 Tag 1 Stunde", "25 Stunden"},
      {183600, "2 Tage 3 Stunden", "51 Stunden"},
      {29473205, "341 Tage 3 Stunden", "8.187 Stunden"},  // German grouping
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fmt::remain(c.seconds), c.remain) << c.seconds;
    EXPECT_EQ(Fmt::total(c.seconds), c.total) << c.seconds;
  }
  MenuState s;
  for (const auto& [count, text] : {std::pair{1, "1 Sitzung"}, std::pair{3, "3 Sitzungen"}}) {
    s.statCount = count;
    EXPECT_EQ(statisticsTitles(s)[1], text);
  }
}

TEST_F(German, TheStateRowPutsThePartsInTheTranslatorsOrder) {
  const auto* berlin = date::locate_zone("Europe/Berlin");
  MenuState s;
  s.now = utc(2026, 11, 13, 13, 15);
  s.session = Session{s.now, s.now + 45 * 60, 45};
  s.displayHeld = true;
  s.automatic = trc("自動の理由", "電源");
  EXPECT_EQ(stateText(s, berlin),
            "Hält wach, Bildschirm an – noch 45 Minuten (bis 15:00) (automatisch: Netzbetrieb)");
  EXPECT_EQ(Fmt::clockText(9, 5), "09:05");
  const std::vector<MenuEntry> menu = buildMenu(s, berlin);
  EXPECT_EQ(menu.back().title, "Beenden");
}

TEST_F(German, TheEndingsNoticesReadGerman) {
  EXPECT_EQ(endNotice(Reason::timeUp, 10), (Notice{"Ruhezustand erlaubt", "Zeit abgelaufen"}));
  // The percent sign after a no-break space, as German writes it.
  EXPECT_EQ(endNotice(Reason::battery, 20), (Notice{"Ruhezustand erlaubt", "Akku bei 20\u00a0%"}));
}

}  // namespace
}  // namespace kr
