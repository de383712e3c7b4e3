#include "services/power.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kr {
namespace {

namespace fs = std::filesystem;

struct LowCase {
  Power power;
  std::int64_t limit;
  bool low;
};

TEST(Power, LowOnlyOnBatteryAtOrBelowAPositiveLimit) {
  const LowCase cases[] = {
      {{false, 3}, 10, false},  {{true, 10}, 10, true},          {{true, 11}, 10, false},
      {{true, 1}, 0, false},    {{true, std::nullopt}, 10, false}, {{true, std::nullopt}, 100, true},
      {{true, 5}, -1, false},   {{true, -3}, 10, true},          {{true, 150}, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "onBattery " << c.power.onBattery << " percent "
                                    << c.power.percent.value_or(-999) << " limit " << c.limit);
    EXPECT_EQ(c.power.low(c.limit), c.low);
  }
}

// One power supply as the kernel lists it: attribute name -> content. A
// content of kDir makes a directory in place of the attribute file.
constexpr const char* kDir = "<dir>";
struct Supply {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
};

Supply mains(const char* online) { return {"AC", {{"type", "Mains"}, {"online", online}}}; }
Supply battery(std::string name, std::vector<std::pair<std::string, std::string>> values) {
  values.insert(values.begin(), {"type", "Battery"});
  return {std::move(name), std::move(values)};
}

struct ReadCase {
  const char* what;
  std::vector<Supply> supplies;  // created in this order
  Power expected;
  bool linked = false;  // devices elsewhere, symbolic links in the class folder
};

const ReadCase kReadCases[] = {
    {"nothing listed", {}, {false, std::nullopt}},
    {"mains online, energy 45 of 46 truncates",
     {mains("1"), battery("BAT0", {{"present", "1"}, {"energy_now", "45"}, {"energy_full", "46"}})},
     {false, 97}},
    {"mains offline", {mains("0"), battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})}, {true, 97}},
    {"no external supply at all", {battery("BAT0", {{"energy_now", "1"}, {"energy_full", "2"}})}, {true, 50}},
    {"USB charger online",
     {{"usb", {{"type", "USB"}, {"online", "1"}}}, battery("BAT0", {{"capacity", "30"}})},
     {false, 30}},
    {"USB-C charger named by its kind",
     {{"ucsi-source-psy", {{"type", "USB_C"}, {"online", "1"}}}, battery("BAT0", {{"capacity", "30"}})},
     {false, 30}},
    {"mains whose online cannot be read", {{"AC", {{"type", "Mains"}}}, battery("BAT0", {{"capacity", "30"}})},
     {true, 30}},
    {"charge when energy is missing", {battery("BAT0", {{"charge_now", "3000"}, {"charge_full", "4000"}})},
     {true, 75}},
    {"capacity when neither pair is there", {battery("BAT0", {{"capacity", "55"}})}, {true, 55}},
    {"malformed energy falls back to charge",
     {battery("BAT0", {{"energy_now", "4x"}, {"energy_full", "8"}, {"charge_now", "1"}, {"charge_full", "4"}})},
     {true, 25}},
    {"half a pair falls back", {battery("BAT0", {{"energy_now", "4"}, {"capacity", "60"}})}, {true, 60}},
    {"attribute that is a folder falls back",
     {battery("BAT0", {{"energy_now", kDir}, {"energy_full", "8"}, {"capacity", "61"}})},
     {true, 61}},
    {"value beyond 64 bits falls back",
     {battery("BAT0", {{"energy_now", "99999999999999999999"}, {"energy_full", "8"}, {"capacity", "62"}})},
     {true, 62}},
    {"current too large to scale falls back",
     {battery("BAT0", {{"energy_now", "92233720368547759"}, {"energy_full", "10"}, {"capacity", "63"}})},
     {true, 63}},
    {"largest current that scales",
     {battery("BAT0", {{"energy_now", "92233720368547758"}, {"energy_full", "92233720368547758"}})},
     {true, 100}},
    {"overlong attribute cannot be read",
     {battery("BAT0", {{"capacity", std::string(70, '0') + "55"}})},
     {true, std::nullopt}},
    {"absurd capacity leaves the percent absent", {battery("BAT0", {{"capacity", "92233720368547759"}})},
     {true, std::nullopt}},
    {"last battery by name wins",
     {battery("BAT1", {{"capacity", "80"}}), battery("BAT0", {{"capacity", "50"}})},
     {true, 80}},
    {"maximum 0 is skipped",
     {battery("BAT0", {{"capacity", "50"}}), battery("BAT1", {{"energy_now", "5"}, {"energy_full", "0"}})},
     {true, 50}},
    {"negative maximum is skipped", {battery("BAT0", {{"charge_now", "5"}, {"charge_full", "-5"}})},
     {true, std::nullopt}},
    {"above 100 is kept", {battery("BAT0", {{"energy_now", "120"}, {"energy_full", "100"}})}, {true, 120}},
    {"peripheral battery alone",
     {mains("0"), {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
     {false, std::nullopt}},
    {"peripheral after the laptop battery",
     {battery("BAT0", {{"capacity", "60"}}),
      {"zz_mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
     {true, 60}},
    {"system-scoped battery counts", {battery("BAT0", {{"scope", "System"}, {"capacity", "44"}})}, {true, 44}},
    {"empty battery bay", {mains("0"), battery("BAT0", {{"present", "0"}, {"capacity", "0"}})},
     {false, std::nullopt}},
    {"battery without readable figures", {battery("BAT0", {})}, {true, std::nullopt}},
    {"supply without type", {{"BAT0", {{"capacity", "40"}}}}, {false, std::nullopt}},
    {"unknown type", {{"wlc", {{"type", "Wireless"}, {"online", "1"}}}, battery("BAT0", {{"capacity", "9"}})},
     {true, 9}},
    {"devices reached through links",
     {mains("0"), battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})},
     {true, 97},
     true},
};

fs::path testDir() {
  const char* dir = std::getenv("KR_TEST_DIR");
  return dir ? fs::path(dir) : fs::temp_directory_path();
}

fs::path writeTree(const fs::path& root, const ReadCase& c) {
  const fs::path devices = root / "devices";
  const fs::path listed = root / "class";
  fs::create_directories(listed);
  for (const auto& supply : c.supplies) {
    const fs::path dir = (c.linked ? devices : listed) / supply.name;
    fs::create_directories(dir);
    for (const auto& [name, content] : supply.attributes) {
      if (content == kDir) {
        fs::create_directories(dir / name);
      } else {
        std::ofstream(dir / name) << content << "\n";
      }
    }
    if (c.linked) fs::create_directory_symlink(dir, listed / supply.name);
  }
  return listed;
}

TEST(Power, ReadsTheSupplyTree) {
  int index = 0;
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.what);
    const fs::path root = writeTree(testDir() / ("power-" + std::to_string(index++)), c);
    const Power read = Power::read(root);
    EXPECT_EQ(read.onBattery, c.expected.onBattery);
    EXPECT_EQ(read.percent, c.expected.percent);
  }
}

TEST(Power, MissingTreeReadsAsNoBattery) {
  EXPECT_EQ(Power::read(testDir() / "no-such-folder"), (Power{false, std::nullopt}));
  const fs::path file = testDir() / "a-file";
  std::ofstream(file) << "x";
  EXPECT_EQ(Power::read(file), (Power{false, std::nullopt}));
}

}  // namespace
}  // namespace kr
