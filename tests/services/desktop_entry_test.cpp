/*
 * Checks the way from the text of a .desktop file to the application that owns a process. First
 * come the parser, the splitting of Exec and the program names taken from it. Then come the two
 * clues a process gives: the unit in its cgroup, and the names of its executable and program. The
 * last tests write small folder trees into a temporary directory, read them as a catalogue, whole
 * or in shares, and look up ids and owners there. Folder order matters throughout: an entry in an
 * earlier folder hides one with the same id in a later one.
 */
#include "services/desktop_entry.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/application_catalogue.h"
#include "tests/support/temp_dir.h"

namespace kr {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// ---- the [Desktop Entry] group ----

TEST(DesktopEntry, ReadsTheKeysOfItsGroupOnly) {
  // The blanks around "=" and at the end of the name must be trimmed. The action group repeats
  // Name and Exec and sets NoDisplay, so reading past the end of the first group would change the
  // name and the command and hide the entry.
  const auto entry = parseDesktopEntry(
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name = Video Player \n"
      "Name[ja]=ビデオ\n"
      "Name[de]=Videospieler\n"
      "Exec=vlc --started-from-file %U\n"
      "TryExec=/usr/bin/vlc\n"
      "\n"
      "[Desktop Action new]\n"
      "Name=New window\n"
      "Exec=other\n"
      "NoDisplay=true\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Video Player");
  EXPECT_EQ(entry->nameJa, "ビデオ");
  EXPECT_EQ(entry->shownName(), "ビデオ");
  EXPECT_EQ(entry->exec, "vlc --started-from-file %U");
  EXPECT_EQ(entry->tryExec, "/usr/bin/vlc");
  EXPECT_TRUE(entry->visible());
}

TEST(DesktopEntry, ShowsNameWithoutAJapaneseOneAndPrefersTheRegionalOne) {
  const auto plain = parseDesktopEntry("[Desktop Entry]\nType=Application\nName=Editor\n");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->shownName(), "Editor");
  // Name[ja] comes last on purpose: a parser that let the later key win would show エディタ.
  const auto regional = parseDesktopEntry(
      "[Desktop Entry]\nType=Application\nName=Editor\nName[ja_JP]=編集器\nName[ja]=エディタ\n");
  ASSERT_TRUE(regional);
  EXPECT_EQ(regional->shownName(), "編集器");
}

// A name reaches the menu, the state text, the tooltip and the control
// interface: it is shown as any label is, whatever the file holds.
TEST(DesktopEntry, ShowsANameAsALabel) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  // Each 名 takes three bytes, so a limit counted in bytes would fail the row in which forty of
  // them stay.
  std::string forty, huge;
  for (int i = 0; i < 40; ++i) forty += "名";
  for (int i = 0; i < 60'000; ++i) huge += "x";
  // Characters that cannot be shown are dropped here, not replaced by a question mark. A label
  // holds at most forty characters with the ellipsis counted in: 41 become 39 and "…", which is
  // why the expected text keeps 39 * 3 bytes of the kanji.
  const Case cases[] = {
      {"a plain name", "Editor", "Editor"},
      {"a right-to-left override", "gpj.\u202Eexe.Editor", "gpj.exe.Editor"},
      {"a line separator", "two\u2028lines", "twolines"},
      {"a paragraph separator and isolates", "\u2066a\u2029b\u2069", "ab"},
      {"a byte-order mark", "\uFEFFEditor", "Editor"},
      {"a combining mark first", "\u0301Editor", "Editor"},
      {"a combining mark within", "Cafe\u0301", "Cafe\u0301"},
      {"forty characters stay", forty, forty},
      {"a long one is cut with an ellipsis", forty + "x", forty.substr(0, 39 * 3) + "…"},
      {"sixty thousand characters", huge, std::string(39, 'x') + "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same text goes into Name and Name[ja], so the plain name and the shown one are both put
    // through the cleaning.
    const auto entry = parseDesktopEntry("[Desktop Entry]\nType=Application\nName=" + c.name +
                                         "\nName[ja]=" + c.name + "\nExec=a\n");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, c.shown);
    EXPECT_EQ(entry->shownName(), c.shown);
    EXPECT_TRUE(entry->visible());
  }
  // Nothing left to show is no name: the entry is no application of the menu.
  for (const char* blank : {"   ", "\u3000\u3000", "\u202E", "\u0301"}) {
    SCOPED_TRACE(blank);
    const auto entry = parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\nName=") +
                                         blank + "\nExec=a\n");
    // The entry must still parse: a name with nothing to show makes it invisible, not unreadable.
    ASSERT_TRUE(entry);
    EXPECT_FALSE(entry->visible());
  }
}

struct VisibleCase {
  const char* what;
  const char* text;
  bool visible;
};
// GoogleTest finds PrintTo through the namespace of its argument. Without it, a failing row would
// be printed as the raw bytes of the struct.
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.what; }

class VisibleTest : public testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleTest, CountsOnlyShownApplications) {
  const auto entry = parseDesktopEntry(GetParam().text);
  // A text that gives no entry and an entry that is not visible count the same here, so the table
  // does not tell which of the two happens.
  EXPECT_EQ(entry && entry->visible(), GetParam().visible);
}

// Keys outside the [Desktop Entry] group do not count, and the group is not taken up again once
// another has begun: the second one's Hidden=true has no effect. The row with NoDisplay=false has
// no Exec and is still visible. Unlike a direction mark, which is dropped from the name, a control
// character, an escaped line break or broken UTF-8 in it hides the entry.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, VisibleTest,
    testing::Values(
        VisibleCase{"Plain", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n", true},
        VisibleCase{"NoDisplayFalse",
                    "[Desktop Entry]\nType=Application\nName=A\nNoDisplay=false\n", true},
        VisibleCase{"NoDisplay", "[Desktop Entry]\nType=Application\nName=A\nNoDisplay=true\n",
                    false},
        VisibleCase{"Hidden", "[Desktop Entry]\nType=Application\nName=A\nHidden=true\n", false},
        VisibleCase{"Link", "[Desktop Entry]\nType=Link\nName=A\nURL=http://x\n", false},
        VisibleCase{"NoType", "[Desktop Entry]\nName=A\n", false},
        VisibleCase{"NoName", "[Desktop Entry]\nType=Application\nExec=a\n", false},
        VisibleCase{"MissingGroup", "Type=Application\nName=A\n[Other]\nName=B\n", false},
        VisibleCase{"KeysOfAnotherGroup", "[Other]\nType=Application\nName=A\n", false},
        VisibleCase{
            "SecondGroupNotReadOver",
            "[Desktop Entry]\nType=Application\nName=A\n[X]\n[Desktop Entry]\nHidden=true\n", true},
        VisibleCase{"ControlCharacterName", "[Desktop Entry]\nType=Application\nName=A\x1b[31m\n",
                    false},
        VisibleCase{"EscapedNewlineName", "[Desktop Entry]\nType=Application\nName=A\\nB\n", false},
        VisibleCase{"BrokenUtf8Name", "[Desktop Entry]\nType=Application\nName=A\xc3\n", false},
        VisibleCase{"Empty", "", false}));

TEST(DesktopEntry, SurvivesBinaryJunk) {
  std::string junk;
  // 7919 is odd, so the sequence runs through all 256 byte values, line ends included. It moves on
  // by 239 modulo 256, so the byte after each line end (10) is 249 and no junk line starts with
  // "[", which could end the group.
  for (int i = 0; i < 100000; ++i) junk.push_back(static_cast<char>((i * 7919) % 256));
  // Anything but a crash; the junk holds no group header of its own.
  const auto parsed = parseDesktopEntry(junk);
  EXPECT_FALSE(parsed && parsed->visible());
  // Name=B after the junk shows that reading went on to the end, as the later of two equal keys
  // wins.
  const auto withGroup =
      parseDesktopEntry("[Desktop Entry]\nType=Application\nName=A\n" + junk + "\nName=B\n");
  ASSERT_TRUE(withGroup);
  EXPECT_EQ(withGroup->name, "B") << "a junk line between keys loses nothing but itself";
}

// ---- Exec ----

struct ExecCase {
  const char* what;
  const char* exec;
  // No value means the text cannot be split, as with an open quote; an empty list means there was
  // nothing to split.
  std::optional<Strings> words;
};
void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.what; }

class ExecWordsTest : public testing::TestWithParam<ExecCase> {};

TEST_P(ExecWordsTest, SplitsAsTheFormatQuotes) {
  EXPECT_EQ(execWords(GetParam().exec), GetParam().words);
}

// Quotes group characters but do not end a word, so pre"fix x"post is one word. Field codes such
// as %U come through as ordinary words.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, ExecWordsTest,
    testing::Values(ExecCase{"Plain", "vlc %U", Strings{"vlc", "%U"}},
                    ExecCase{"Blanks", "  a\t b  ", Strings{"a", "b"}},
                    ExecCase{"QuotedSpace", "\"/opt/My App/run\" --x",
                             Strings{"/opt/My App/run", "--x"}},
                    ExecCase{"EscapesInQuotes", R"("a\"b\$c\\d\`e")", Strings{"a\"b$c\\d`e"}},
                    ExecCase{"QuoteInsideWord", "pre\"fix x\"post", Strings{"prefix xpost"}},
                    ExecCase{"OpenQuote", "\"never closed", std::nullopt},
                    ExecCase{"Empty", "", Strings{}}));

struct ProgramCase {
  const char* what;
  const char* text;
  // In this order: the program from Exec, then the one from TryExec if it differs.
  Strings programs;
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.what; }

class EntryProgramsTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(EntryProgramsTest, NamesTheProgramItsProcessesRun) {
  // The row's text is put after a valid start, so it needs to hold just the keys it is about.
  const auto entry = parseDesktopEntry(std::string("[Desktop Entry]\nType=Application\nName=A\n") +
                                       GetParam().text);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entryPrograms(*entry), GetParam().programs);
}

// What merely starts the program is passed over: env, its options and assignments. In "env -u FOO
// A=1 gimp" the value FOO must go along with -u, or it would be taken for the program. An
// interpreter is replaced by its script. With no script, or with inline code or flatpak, no name
// is given, because a name like "bash" would fit every process of that shell. In the EscapedSpace
// row, \s stands for a blank inside the quoted path.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, EntryProgramsTest,
    testing::Values(ProgramCase{"Path", "Exec=/usr/bin/vlc --x %U\n", {"vlc"}},
                    ProgramCase{"Env", "Exec=env GDK_BACKEND=x11 LANG=C firefox %u\n", {"firefox"}},
                    ProgramCase{"EnvOption", "Exec=/usr/bin/env -u FOO A=1 gimp\n", {"gimp"}},
                    ProgramCase{"Assignment", "Exec=A=1 B=2 krita\n", {"krita"}},
                    ProgramCase{"QuotedPath", "Exec=\"/opt/My App/my app\" %F\n", {"my app"}},
                    ProgramCase{"EscapedSpace", "Exec=\"/opt/a\\sb/run\"\n", {"run"}},
                    ProgramCase{"Script", "Exec=sh /opt/tool/run-tool.sh\n", {"run-tool.sh"}},
                    ProgramCase{"PythonScript", "Exec=python3 -u /opt/x/game.py\n", {"game.py"}},
                    ProgramCase{"InlineShell", "Exec=sh -c \"exec thing\"\n", {}},
                    ProgramCase{"BareInterpreter", "Exec=bash\n", {}},
                    ProgramCase{
                        "Flatpak", "Exec=/usr/bin/flatpak run --branch=stable org.x.Y\n", {}},
                    ProgramCase{"TryExec",
                                "Exec=launcher-wrapper\nTryExec=/usr/lib/real/real-bin\n",
                                {"launcher-wrapper", "real-bin"}},
                    ProgramCase{"TryExecSame", "Exec=vlc\nTryExec=/usr/bin/vlc\n", {"vlc"}},
                    ProgramCase{"TryExecInterpreter", "Exec=tool\nTryExec=python3\n", {"tool"}},
                    ProgramCase{"OpenQuote", "Exec=\"vlc\n", {}}, ProgramCase{"None", "", {}}));

// ---- units and processes ----

struct UnitCase {
  const char* what;
  const char* unit;
  // Order counts: the candidates are compared as a list, shortest first.
  Strings candidates;
};
void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.what; }

class UnitCandidatesTest : public testing::TestWithParam<UnitCase> {};

TEST_P(UnitCandidatesTest, ReadsTheIdOutOfTheUnitName) {
  EXPECT_EQ(unitIdCandidates(GetParam().unit), GetParam().candidates);
}

// A launcher's name may or may not stand before the id, and the id may hold dashes, so each dash
// opens another candidate: "kde-google-chrome" gives "chrome", "google-chrome" and the whole. An
// escaped dash (\x2d) is decoded after the splitting, so "google-chrome" stays in one piece there.
// The number before .scope and the part from "@" before .service are cut off first.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntry, UnitCandidatesTest,
    testing::Values(UnitCase{"GnomeScope",
                             "app-gnome-org.videolan.VLC-4711.scope",
                             {"org.videolan.VLC", "gnome-org.videolan.VLC"}},
                    UnitCase{"EscapedDash",
                             "app-gnome-google\\x2dchrome-12.scope",
                             {"google-chrome", "gnome-google-chrome"}},
                    UnitCase{"UnescapedDash",
                             "app-kde-google-chrome-12.scope",
                             {"chrome", "google-chrome", "kde-google-chrome"}},
                    UnitCase{"Service", "app-org.kde.konsole@a1b2c3.service", {"org.kde.konsole"}},
                    UnitCase{
                        "ServiceWithLauncher", "app-gnome-gimp@x.service", {"gimp", "gnome-gimp"}},
                    UnitCase{"Flatpak",
                             "app-flatpak-org.gnome.Maps-98765.scope",
                             {"org.gnome.Maps", "flatpak-org.gnome.Maps"}},
                    UnitCase{"OtherUnit", "session-2.scope", {}},
                    UnitCase{"Slice", "app-gnome.slice", {}}, UnitCase{"Bare", "app-.scope", {}}));

TEST(ProcessFacts, ReadsTheDeepestApplicationUnitAndTheProgram) {
  const std::string cgroup =
      "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
      "app-gnome-org.videolan.VLC-4711.scope/sub\n";
  // Linux adds " (deleted)" to the link of a running executable whose file is gone, and it must
  // not become part of the name. The length 8 keeps the NUL bytes that separate the arguments; a
  // plain literal would end after "vlc".
  const ProcessFacts facts =
      processFacts(cgroup, "/usr/bin/vlc (deleted)", std::string("vlc\0--x\0", 8), false);
  EXPECT_EQ(facts.unit, "app-gnome-org.videolan.VLC-4711.scope");
  EXPECT_EQ(facts.exe, "vlc");
  EXPECT_EQ(facts.program, "vlc");

  // A session scope is no application's unit, so the unit stays empty. The executable is the
  // shell, and the program is the script it was given.
  const ProcessFacts script =
      processFacts("12:name=systemd:/user.slice/session-2.scope\n", "/usr/bin/dash",
                   std::string("/bin/sh\0/home/u/bin/backup.sh\0", 30), false);
  EXPECT_EQ(script.unit, "");
  EXPECT_EQ(script.exe, "dash");
  EXPECT_EQ(script.program, "backup.sh");
}

// ---- the catalogue ----

void write(const fs::path& file, const std::string& text) {
  // The folders are made on the way, so the tests can write straight into nested paths.
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string entry(const std::string& name, const std::string& more = "") {
  // The line break after the name lets further keys follow in `more`.
  return "[Desktop Entry]\nType=Application\nName=" + name + "\n" + more;
}

TEST(ApplicationCatalogue, EarlierFoldersWinAndSubfoldersJoinTheId) {
  test::TempDir dir("catalogue");
  const fs::path home = dir.path() / "home", system = dir.path() / "system";
  write(home / "player.desktop", entry("Mine", "Exec=myplayer\n"));
  write(system / "player.desktop", entry("Theirs", "Exec=player\n"));
  write(home / "gone.desktop", entry("Gone", "Hidden=true\n"));
  write(system / "gone.desktop", entry("Installed", "Exec=gone\n"));
  write(system / "kde" / "konsole.desktop", entry("Konsole", "Exec=konsole\n"));
  // The content is a valid entry, so the file's ending alone keeps it out.
  write(system / "readme.txt", entry("NotAnEntry"));
  const ApplicationCatalogue catalogue = ApplicationCatalogue::read({home, system});
  ASSERT_TRUE(catalogue.find("player"));
  EXPECT_EQ(catalogue.find("player")->name, "Mine");
  EXPECT_EQ(catalogue.find("player")->programs, Strings{"myplayer"});
  EXPECT_FALSE(catalogue.find("gone"))
      << "a hidden entry in the user's folder hides the system one";
  ASSERT_TRUE(catalogue.find("kde-konsole"));
  // Just player and kde-konsole are left: the second player is hidden by the first, gone by the
  // hidden entry, and readme.txt is not read.
  EXPECT_EQ(catalogue.entries().size(), 2u);
}

TEST(ApplicationCatalogue, NamesAnIdByItsEntryInTheFirstFolderThatHasIt) {
  test::TempDir dir("catalogue");
  const fs::path home = dir.path() / "home", system = dir.path() / "system";
  // NoDisplay takes the entry out of the menu but not out of this lookup, which serves to name an
  // id.
  write(home / "org.example.Player.desktop",
        entry("Player", "Name[ja]=プレーヤー\nNoDisplay=true\n"));
  write(system / "org.example.Player.desktop", entry("Theirs"));
  write(system / "tool.desktop", entry("Tool"));
  write(system / "link.desktop", "[Desktop Entry]\nType=Link\nName=Web\n");
  // This file lies right beside the two folders, so joining "../outside" to either path would find
  // it. The lookup below must refuse such an id.
  write(dir.path() / "outside.desktop", entry("Outside"));
  const std::vector<fs::path> folders{home, system};
  EXPECT_EQ(applicationName("org.example.Player", folders), "プレーヤー")
      << "shown even when the menu hides it, in the user's own folder first";
  // The id may be given with its .desktop ending.
  EXPECT_EQ(applicationName("tool.desktop", folders), "Tool");
  EXPECT_EQ(applicationName("link", folders), std::nullopt) << "no application";
  EXPECT_EQ(applicationName("backup-tool", folders), std::nullopt);
  EXPECT_EQ(applicationName("../outside", folders), std::nullopt);
  EXPECT_EQ(applicationName("..", folders), std::nullopt);
  EXPECT_EQ(applicationName("", folders), std::nullopt);
}

TEST(ApplicationCatalogue, SurvivesHostileFolders) {
  test::TempDir dir("catalogue");
  const fs::path apps = dir.path() / "apps";
  // Far beyond the bound: only its head is read, and that still counts.
  std::string huge = entry("Huge", "Exec=huge\n");
  // The keys stand before the filler, so the part that is read holds the complete entry.
  huge.append(4 * ApplicationCatalogue::kMaxEntryBytes, 'x');
  write(apps / "huge.desktop", huge);
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>(i % 256));
  write(apps / "junk.desktop", junk);
  write(apps / "empty.desktop", "");
  // A directory with an entry's ending must not be opened as a file.
  fs::create_directories(apps / "folder.desktop");
  fs::create_symlink(apps, apps / "loop");  // a folder that holds itself
  fs::create_symlink(apps / "nowhere", apps / "dangling.desktop");
  write(apps / "fine.desktop", entry("Fine", "Exec=fine\n"));
  // The second folder does not exist, which must not spoil the reading of the first.
  const ApplicationCatalogue catalogue = ApplicationCatalogue::read({apps, dir.path() / "none"});
  EXPECT_TRUE(catalogue.find("fine"));
  EXPECT_TRUE(catalogue.find("huge"));
  EXPECT_FALSE(catalogue.find("junk"));
  EXPECT_EQ(catalogue.entries().size(), 2u);
}

// Read in shares of any size, the catalogue is the one read at once, and
// every folder the reading goes into is named once, before the reading is
// done with it.
TEST(ApplicationCatalogue, ReadInSharesItIsTheSameAndNamesItsFolders) {
  test::TempDir dir("catalogue");
  const fs::path home = dir.path() / "home", system = dir.path() / "system";
  write(home / "player.desktop", entry("Mine", "Exec=myplayer\n"));
  write(system / "player.desktop", entry("Theirs", "Exec=player\n"));
  write(system / "kde" / "konsole.desktop", entry("Konsole", "Exec=konsole\n"));
  // Four folders below the root is as deep as a reading goes: a-b-c-d-deep is found, while the
  // next line's file, one folder further down, is not.
  write(system / "a" / "b" / "c" / "d" / "deep.desktop", entry("Deep", "Exec=deep\n"));
  write(system / "a" / "b" / "c" / "d" / "e" / "deeper.desktop", entry("Deeper"));
  std::string big = entry("Big", "Exec=big\n");
  big.append(3 * 4096, '#');
  write(system / "big.desktop", big);
  for (int i = 0; i < 20; ++i) write(system / ("app" + std::to_string(i) + ".desktop"), entry("A"));
  // A link to a folder is not followed, so konsole turns up once and the link is missing from the
  // entered folders below.
  fs::create_symlink(system / "kde", system / "link");
  const std::vector<fs::path> folders{home, dir.path() / "none", system};
  const ApplicationCatalogue whole = ApplicationCatalogue::read(folders);
  const auto ids = [](const ApplicationCatalogue& c) {
    Strings out;
    for (const ApplicationEntry& e : c.entries()) out.push_back(e.id + "=" + e.name);
    return out;
  };
  // One player, konsole, deep, big and the twenty numbered ones make 24.
  EXPECT_EQ(whole.entries().size(), 24u);
  EXPECT_FALSE(whole.find("a-b-c-d-e-deeper")) << "deeper than a reading goes";
  // The budgets run from the smallest share to one without a practical limit; the result may not
  // depend on where the reading pauses.
  for (const std::size_t budget : {std::size_t{1}, std::size_t{3}, std::size_t{50}, SIZE_MAX}) {
    CatalogueReading reading(folders);
    // The entered folders are collected before the first step, after each unfinished one and once
    // more after the last, because the final step can enter folders after the loop has stopped
    // looking.
    std::vector<fs::path> entered = reading.takeEntered();
    int steps = 0;
    while (!reading.step(budget)) {
      ++steps;
      for (fs::path& f : reading.takeEntered()) entered.push_back(std::move(f));
    }
    for (fs::path& f : reading.takeEntered()) entered.push_back(std::move(f));
    EXPECT_EQ(ids(reading.take()), ids(whole)) << "in shares of " << budget;
    if (budget == 1) {
      EXPECT_GT(steps, 30) << "a share of one entry read more";
    }
    if (budget == SIZE_MAX) {
      // The first step already finishes the reading, so the loop body does not run.
      EXPECT_EQ(steps, 0);
    }
    // Sorting takes the order of the visits out of the comparison, but a folder named twice would
    // still show. The missing folder "none" must not be named.
    std::sort(entered.begin(), entered.end());
    const std::vector<fs::path> expected{home,
                                         system,
                                         system / "a",
                                         system / "a" / "b",
                                         system / "a" / "b" / "c",
                                         system / "a" / "b" / "c" / "d",
                                         system / "kde"};
    EXPECT_EQ(entered, expected) << "in shares of " << budget;
  }
}

TEST(ApplicationCatalogue, FindsTheApplicationsOfAProcess) {
  test::TempDir dir("catalogue");
  const fs::path apps = dir.path() / "apps";
  write(apps / "org.videolan.VLC.desktop", entry("VLC", "Exec=/usr/bin/vlc %U\n"));
  write(apps / "google-chrome.desktop", entry("Chrome", "Exec=google-chrome-stable\n"));
  write(apps / "backup.desktop", entry("Backup", "Exec=/home/u/bin/backup.sh\n"));
  write(apps / "terminal.desktop", entry("Terminal", "Exec=terminal\n"));
  const ApplicationCatalogue catalogue = ApplicationCatalogue::read({apps});
  // The order of the owners is kept: the one found by the unit comes before the one found by the
  // program, as in the terminal case below.
  const auto ids = [&catalogue](const ProcessFacts& facts) {
    Strings out;
    for (const ApplicationEntry* e : catalogue.owners(facts)) out.push_back(e->id);
    return out;
  };
  // The executable and program names fit nothing here, so the match can come from the unit alone.
  EXPECT_EQ(ids({.unit = "app-gnome-org.videolan.VLC-1.scope", .exe = "x", .program = "y"}),
            Strings{"org.videolan.VLC"});
  // The first candidate, "chrome", is no id in the catalogue; the second, "google-chrome", is. The
  // program names would not help, as the entry runs google-chrome-stable.
  EXPECT_EQ(ids({.unit = "app-kde-google-chrome-1.scope", .exe = "chrome", .program = "chrome"}),
            Strings{"google-chrome"});
  EXPECT_EQ(ids({.unit = "", .exe = "vlc", .program = "vlc"}), Strings{"org.videolan.VLC"});
  // The executable is the shell, so the script's name has to make the match.
  EXPECT_EQ(ids({.unit = "", .exe = "dash", .program = "backup.sh"}), Strings{"backup"});
  // A program started from a terminal runs in the terminal's unit.
  EXPECT_EQ(ids({.unit = "app-gnome-terminal-9.scope", .exe = "vlc", .program = "vlc"}),
            (Strings{"terminal", "org.videolan.VLC"}));
  EXPECT_EQ(ids({.unit = "app-gnome-other-9.scope", .exe = "sh", .program = ""}), Strings{});
  // Names must agree in full and in case: neither "VLC" nor "vlc.exe" is the program vlc.
  EXPECT_EQ(ids({.unit = "", .exe = "VLC", .program = "vlc.exe"}), Strings{});
}

}  // namespace
}  // namespace kr
