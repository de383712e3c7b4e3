// The Debian package as cpack builds it from this tree: its control fields,
// its files, and the tray icons in it being the ones the program looks for,
// so that an installed copy needs to write none.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/themed_icons.h"
#include "base/read_file.h"
#include "linux/os/translations.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace kr {
namespace {

const fs::path kWork = fs::path(std::getenv("KR_TEST_DIR")) / "package";

// Runs argv; its standard output, or nullopt when it failed.
std::optional<std::string> output(const std::vector<std::string>& argv, const std::string& name) {
  const fs::path out = kWork / (name + ".out");
  test::ChildProcess child(argv, {}, out.string());
  if (child.wait(std::chrono::minutes(5)) != 0) return std::nullopt;
  return readFile(out).value_or("");
}

bool onPath(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class DebianPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!onPath("dpkg-deb") || !onPath("dpkg-shlibdeps")) return;
    fs::create_directories(kWork);
    if (!output({KR_CPACK, "-G", "DEB", "--config",
                 std::string(KR_BINARY_DIR) + "/CPackConfig.cmake", "-B", (kWork / "out").string()},
                "cpack"))
      return;
    for (const auto& entry : fs::directory_iterator(kWork / "out"))
      if (entry.path().extension() == ".deb") deb_ = entry.path();
  }

  void SetUp() override {
    if (!onPath("dpkg-deb") || !onPath("dpkg-shlibdeps"))
      GTEST_SKIP()
          << "dpkg-deb or dpkg-shlibdeps is missing (scripts/deps.sh test installs dpkg-dev)";
    ASSERT_FALSE(deb_.empty()) << "cpack made no .deb; see " << (kWork / "cpack.out");
  }

  static std::map<std::string, std::string> fields() {
    std::map<std::string, std::string> out;
    const std::optional<std::string> control = output({"dpkg-deb", "-f", deb_.string()}, "control");
    if (!control) return out;
    std::istringstream in(*control);
    std::string line, last;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == ' ') {
        out[last] += "\n" + line;
      } else if (const auto colon = line.find(": "); colon != std::string::npos) {
        last = line.substr(0, colon);
        out[last] = line.substr(colon + 2);
      }
    }
    return out;
  }

  static inline fs::path deb_;
};

TEST_F(DebianPackage, ControlFieldsAreSetAndDependsComeFromTheBinary) {
  std::map<std::string, std::string> f = fields();
  EXPECT_EQ(f["Package"], "kavunaruro");
  EXPECT_EQ(f["Version"], std::string(KR_VERSION) + "-1");
  EXPECT_EQ(f["Architecture"], "amd64");
  EXPECT_EQ(f["Section"], "utils");
  EXPECT_EQ(f["Priority"], "optional");
  EXPECT_NE(f["Maintainer"].find('@'), std::string::npos) << f["Maintainer"];
  EXPECT_EQ(f["Homepage"].rfind("https://", 0), 0u) << f["Homepage"];
  // A summary line and a long description below it.
  EXPECT_FALSE(f["Description"].empty());
  EXPECT_NE(f["Description"].find("\n "), std::string::npos) << f["Description"];
  // dpkg-shlibdeps names the libraries the program and its module link,
  // with versions; the X libraries that the program loads by name are
  // named besides.
  for (const char* library :
       {"libc6 (>=", "libcairo2 (>=", "libsystemd0 (>=", "libxcb1 (>=", "libxcb-keysyms1 (>="})
    EXPECT_NE(f["Depends"].find(library), std::string::npos) << library << " in " << f["Depends"];
}

TEST_F(DebianPackage, HoldsWhatAnInstalledDesktopApplicationNeedsAndNothingElse) {
  const std::optional<std::string> listing = output({"dpkg-deb", "-c", deb_.string()}, "list");
  ASSERT_TRUE(listing);
  std::set<std::string> files;
  std::istringstream in(*listing);
  std::string line;
  while (std::getline(in, line)) {
    const auto dot = line.find(" ./");
    ASSERT_NE(dot, std::string::npos) << line;
    if (line[0] != 'd') files.insert(line.substr(dot + 2));
    // Installed files belong to root, whoever built the package.
    EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
  }
  std::set<std::string> expected = {
      "/usr/bin/kavunaruro",
      "/usr/" KR_MODULE_DIR "/libkavunaruro-painting.so",
      "/usr/share/applications/org.kavunaruro.KavunaRuro.desktop",
      "/usr/share/metainfo/org.kavunaruro.KavunaRuro.metainfo.xml",
      "/usr/share/man/man1/kavunaruro.1.gz",
      "/usr/share/doc/kavunaruro/copyright",
      "/usr/share/doc/kavunaruro/changelog.Debian.gz",
  };
  for (const int size : {16, 32, 64, 128, 256, 512})
    expected.insert("/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                    std::to_string(size) + "/apps/org.kavunaruro.KavunaRuro.png");
  for (const ThemedIcon& icon : themedIcons())
    expected.insert("/usr/share/icons/" + icon.file.string());
  // A catalogue for each language of po/LINGUAS.
  std::ifstream languages(KR_SOURCE_DIR "/po/LINGUAS");
  for (std::string lang; std::getline(languages, lang);)
    if (!lang.empty() && lang[0] != '#')
      expected.insert("/usr/share/locale/" + lang + "/LC_MESSAGES/kavunaruro.mo");
  EXPECT_EQ(files, expected);

  // Nothing to run at installation: the drawing module is the program's
  // own, not a library for the linker's cache.
  for (const char* script : {"preinst", "postinst", "prerm", "postrm"})
    EXPECT_FALSE(output({"dpkg-deb", "--info", deb_.string(), script}, script)) << script;
}

TEST_F(DebianPackage, InstalledProgramFindsItsIconsAndItsDrawingBesideIt) {
  const fs::path root = kWork / "root";
  ASSERT_TRUE(output({"dpkg-deb", "-x", deb_.string(), root.string()}, "extract"));
  EXPECT_EQ(installedIconThemeRoot(root / "usr/bin/kavunaruro"), root / "usr/share/icons");
  EXPECT_EQ(catalogueFolder(root / "usr/bin/kavunaruro"), root / "usr/share/locale");
  EXPECT_TRUE(fs::is_regular_file(root / "usr/share/locale/de/LC_MESSAGES/kavunaruro.mo"));

  const auto metainfo =
      readFile(root / "usr/share/metainfo/org.kavunaruro.KavunaRuro.metainfo.xml");
  ASSERT_TRUE(metainfo);
  EXPECT_NE(metainfo->find("<release version=\"" + std::string(KR_VERSION) + "\""),
            std::string::npos);
  EXPECT_NE(metainfo->find("<binary>kavunaruro</binary>"), std::string::npos);
  // Translated from the catalogues, beside the Japanese summary it comes with.
  EXPECT_NE(metainfo->find("<summary xml:lang=\"de\">"), std::string::npos);
  EXPECT_NE(metainfo->find("<summary xml:lang=\"ja\">"), std::string::npos);
  const auto desktop = readFile(root / "usr/share/applications/org.kavunaruro.KavunaRuro.desktop");
  ASSERT_TRUE(desktop);
  for (const char* key : {"GenericName[de]=", "Comment[fr]=", "Comment[zh_CN]=", "Comment[ja]="})
    EXPECT_NE(desktop->find(key), std::string::npos) << key;
  // The man page is compressed, as Debian installs man pages.
  const auto man = readFile(root / "usr/share/man/man1/kavunaruro.1.gz");
  ASSERT_TRUE(man);
  EXPECT_EQ(man->compare(0, 2, "\x1f\x8b"), 0);

  // The installed program finds its drawing module wherever the tree lies.
  const fs::path icons = kWork / "installed-icons";
  ASSERT_TRUE(output({(root / "usr/bin/kavunaruro").string(), "--icons", icons.string()}, "icons"));
  EXPECT_TRUE(fs::exists(icons / "icon_512x512@2x.png"));
}

}  // namespace
}  // namespace kr
