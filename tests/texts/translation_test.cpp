// The pieces of the translations that need no catalogue: which catalogue the
// environment picks, how parts go into a text, how a locale's clock reads,
// and that without catalogues every text reads as written.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/fmt.h"
#include "base/clock_form.h"
#include "base/language_choice.h"
#include "base/translation.h"

namespace kr {
namespace {

TEST(CatalogueLanguage, FollowsGettextWithJapaneseAndEnglishAsItsEnds) {
  const std::set<std::string> shipped{"de", "en", "es", "fr", "zh_CN"};
  const auto has = [&](const std::string& name) { return shipped.count(name) > 0; };
  const struct {
    const char* languages;  // LANGUAGE
    const char* locale;     // LC_ALL, else LC_MESSAGES, else LANG
    const char* picked;
  } cases[] = {
      {"", "ja_JP.UTF-8", ""},
      {"", "C", ""},
      {"", "C.UTF-8", ""},
      {"", "POSIX", ""},
      {"", "", ""},              // nothing set: C
      {"fr:de", "C", ""},        // gettext reads no LANGUAGE under C
      {"fr:de", "C.UTF-8", ""},  // nor here: a C locale names no language
      {"", "en_US.UTF-8", "en"},
      {"", "en_GB.UTF-8", "en"},
      {"", "de_DE.UTF-8", "de"},
      {"", "de_AT.UTF-8@euro", "de"},
      {"", "pt_BR.UTF-8", "en"},  // no catalogue: English, not Japanese
      {"", "zh_TW.UTF-8", "en"},  // Simplified Chinese is not Taiwan's
      {"", "zh_CN.GB2312", "zh_CN"},
      {"fr:de", "de_DE.UTF-8", "fr"},
      {"pt:de", "en_US.UTF-8", "de"},
      {"pt_BR:ja", "de_DE.UTF-8", ""},  // Japanese comes before any catalogue
      {"ja:de", "de_DE.UTF-8", ""},
      {"de:ja", "ja_JP.UTF-8", "de"},
      {"::", "es_ES.UTF-8", "es"},  // an empty list: the locale
      {"C:fr", "en_US.UTF-8", "fr"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(catalogueLanguage(c.languages, c.locale, has), c.picked)
        << "LANGUAGE=" << c.languages << " locale " << c.locale;
  // Without an English catalogue there is nothing to fall back on.
  EXPECT_EQ(catalogueLanguage("", "pt_BR.UTF-8", [](const std::string&) { return false; }), "");
}

TEST(Trf, PutsThePartsWhereThePatternNamesThem) {
  const struct {
    const char* pattern;
    const char* text;
  } cases[] = {
      {"%1$s　残り%2$s（%3$sまで）", "A　残りB（Cまで）"},
      {"%3$s – %1$s (%2$s)", "C – A (B)"},  // a translator's order
      {"%1$s%1$s", "AA"},
      {"電池 %2$s%%", "電池 B%"},
      {"10%", "10%"},                      // a lone percent sign stays
      {"%4$s|%9$s", "|"},                  // no such part: nothing
      {"%0$s %1$d %1$", "%0$s %1$d %1$"},  // not a placeholder of ours
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trf(c.pattern, {"A", "B", "C"}), c.text) << c.pattern;
}

TEST(ClockForm, ReadsTheLocalesTimePatterns) {
  const struct {
    const char* time;    // T_FMT
    const char* twelve;  // T_FMT_AMPM
    const char* am;
    const char* pm;
    int hour, minute;
    const char* text;
  } cases[] = {
      {"%r", "%I:%M:%S %p", "AM", "PM", 15, 0, "3:00 PM"},  // en_US
      {"%r", "%I:%M:%S %p", "AM", "PM", 0, 5, "12:05 AM"},
      {"%r", "%I:%M:%S %p", "AM", "PM", 12, 30, "12:30 PM"},
      {"%T", "%I:%M:%S %p", "am", "pm", 15, 0, "15:00"},  // en_GB
      {"%T", "", "", "", 9, 5, "09:05"},                  // de_DE
      {"%H:%M:%S", "", "", "", 0, 0, "00:00"},
      {"%k:%M", "", "", "", 9, 5, "9:05"},
      {"%p %I時%M分%S秒", "%p %I時%M分%S秒", "上午", "下午", 15, 0, "下午 3:00"},  // zh_TW
      {"%I:%M:%S %p", "%I:%M:%S %p", "", "", 15, 0, "15:00"},  // no marks: 24 hours
  };
  for (const auto& c : cases)
    EXPECT_EQ(clockText(c.hour, c.minute, clockFormOf(c.time, c.twelve, c.am, c.pm)), c.text)
        << c.time;
}

// No catalogue is turned on in this process, as in the self-test's.
TEST(Untranslated, EveryTextReadsAsWritten) {
  const char* text = "停止";
  EXPECT_EQ(tr(text), text);
  EXPECT_STREQ(trc("自動の理由", "電源"), "電源");
  EXPECT_STREQ(trn("%1$s時間", "%1$s時間", 2), "%1$s時間");
  EXPECT_FALSE(translated());
  EXPECT_EQ(Fmt::clockText(15, 0), "15:00");
  EXPECT_EQ(Fmt::clockText(9, 5), "9:05");
}

}  // namespace
}  // namespace kr
