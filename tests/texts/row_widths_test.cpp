// Translated menu rows stay within what a panel's menu shows: each
// catalogue's widest row is at most 1.5 times as wide as the widest Japanese
// row, measured with cairo in the fonts the panel of the suite draws with
// (DejaVu Sans for Latin script, IPAGothic for the rest, at 10 points).

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <date/tz.h>

#include "app/menu.h"
#include "base/translation.h"
#include "linux/os/translations.h"
#include "tests/texts/support.h"

extern "C" int _nl_msg_cat_cntr;  // glibc's libintl

// fontconfig, under cairo's fonts, keeps what it has read until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace kr {
namespace {

constexpr double kFontPixels = 10.0 * 96.0 / 72.0;

struct Surface {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8), cairo_surface_destroy};
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr{cairo_create(surface.get()), cairo_destroy};
};

// The next character of UTF-8 text at `at`, which it moves past.
char32_t next(const std::string& s, std::size_t& at) {
  const auto b = static_cast<unsigned char>(s[at]);
  const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (int i = 1; i < n && at + i < s.size(); ++i)
    c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += static_cast<std::size_t>(n);
  return c;
}

double width(cairo_t* cr, const std::string& text) {
  double total = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    const char32_t c = next(text, at);
    cairo_select_font_face(cr, c < 0x2000 ? "DejaVu Sans" : "IPAGothic", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kFontPixels);
    cairo_text_extents_t e;
    const std::string one = text.substr(from, at - from);
    cairo_text_extents(cr, one.c_str(), &e);
    total += e.x_advance;
  }
  return total;
}

void collect(const std::vector<MenuEntry>& rows, std::vector<std::string>& out) {
  for (const MenuEntry& e : rows) {
    if (e.separator) continue;
    out.push_back(e.title);
    collect(e.submenu, out);
  }
}

// The menu at its widest: a session with an end, started automatically, with
// rivals, a shortcut another program holds, no full-screen watch.
std::vector<std::string> widestMenuRows() {
  const auto* tokyo = date::locate_zone("Asia/Tokyo");
  MenuState s;
  s.now = utc(2026, 11, 13, 3, 15);
  s.session = Session{s.now, s.now + 2 * 86400 + 3 * 3600, 0};
  s.displayHeld = true;
  s.automatic = trc("自動の理由", "再生中");
  s.rivals = {"caffeine"};
  s.hotkeyOk = false;
  s.fullscreenAvailable = false;
  s.statTotal = 29473205;
  s.statCount = 1234;
  s.statLongest = 86400 * 3;
  s.picker = s.now + 3600;
  std::vector<std::string> rows;
  collect(buildMenu(s, tokyo), rows);
  return rows;
}

class RowWidths : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("LANG", "en_US.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::unsetenv("LANGUAGE");
    turnOnTranslations(KR_BINARY_DIR "/locale");
  }
};

TEST_F(RowWidths, NoCataloguesWidestRowPassesOneAndAHalfJapanese) {
  const Surface surface;
  cairo_t* cr = surface.cr.get();
  const auto widest = [&](const char* language, std::vector<std::string>& rows) {
    ::setenv("LANGUAGE", language, 1);
    // gettext keeps what it found; this tells it the catalogues changed.
    ++_nl_msg_cat_cntr;
    rows = widestMenuRows();
    double most = 0;
    for (const std::string& r : rows) most = std::max(most, width(cr, r));
    return most;
  };
  std::vector<std::string> japanese;
  // No Japanese catalogue: gettext gives the texts as written.
  const double limit = 1.5 * widest("ja", japanese);
  ASSERT_GT(limit, 100);
  ASSERT_TRUE(japanese.front().starts_with("起きている")) << japanese.front();
  for (const char* language : {"en", "de", "fr", "es", "zh_CN"}) {
    std::vector<std::string> rows;
    const double most = widest(language, rows);
    ASSERT_EQ(rows.size(), japanese.size()) << language;
    EXPECT_NE(rows.front(), japanese.front()) << language << " was not looked up";
    std::string shown;
    for (const std::string& r : rows)
      if (width(cr, r) >= most) shown = r;
    std::cout << language << ": widest row " << most << " px, the Japanese " << limit / 1.5
              << " px: " << shown << "\n";
    EXPECT_LE(most, limit) << language << ": a row is " << most / limit * 1.5
                           << " times the widest Japanese one";
    // Rows much wider than their own Japanese row are told, not failed: a
    // short Japanese row may well grow in another language.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const double ratio = width(cr, rows[i]) / width(cr, japanese[i]);
      if (ratio > 1.5 && width(cr, rows[i]) > limit / 1.5)
        std::cout << language << ": \"" << rows[i] << "\" is " << ratio << " times \""
                  << japanese[i] << "\"\n";
    }
  }
}

}  // namespace
}  // namespace kr
