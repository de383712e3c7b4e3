/*
 * Checks when a battery counts as low and how charger and battery state are read from a folder
 * tree laid out like the kernel's power supply class. The tables describe supplies as attribute
 * text, and writeTree turns them into real files, folders, FIFOs and links. Some tests read a tree
 * once with Power::read; others keep a PowerSupplies, change the tree and read again. There it
 * matters whether a change rewrites a file in place or adds, removes or replaces a link.
 */
#include "services/power.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/read_file.h"
#include "services/power_supplies.h"

namespace kr {

// GoogleTest finds this through argument-dependent lookup, so it has to stand in Power's own
// namespace, outside the unnamed one. An absent percent is spelled out so that a failure message
// tells it from 0.
void PrintTo(const Power& power, std::ostream* out) {
  *out << "{onBattery " << power.onBattery << ", percent ";
  if (power.percent)
    *out << *power.percent;
  else
    *out << "absent";
  *out << "}";
}

namespace {

namespace fs = std::filesystem;

struct LowCase {
  Power power;
  std::int64_t limit;
  bool low;
};

// Both sides of the limit are pinned: at limit 10, 10 percent is low and 11 is not, and a limit of
// 0 or -1 turns the check off. An absent percent behaves like 100 in these rows, not low at limit
// 10 but low at 100.
TEST(Power, LowOnlyOnBatteryAtOrBelowAPositiveLimit) {
  const LowCase cases[] = {
      {{false, 3}, 10, false},
      {{true, 10}, 10, true},
      {{true, 11}, 10, false},
      {{true, 1}, 0, false},
      {{true, std::nullopt}, 10, false},
      {{true, std::nullopt}, 100, true},
      {{true, 5}, -1, false},
      {{true, -3}, 10, true},
      {{true, 150}, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "onBattery " << c.power.onBattery << " percent "
                                    << c.power.percent.value_or(-999) << " limit " << c.limit);
    EXPECT_EQ(c.power.low(c.limit), c.low);
  }
}

// One power supply as the kernel lists it: attribute name -> content. A
// content of kDir makes a directory in place of the attribute file, kFifo a
// FIFO without a writer.
constexpr const char* kDir = "<dir>";
constexpr const char* kFifo = "<fifo>";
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

// The expected percent is current * 100 / maximum, truncated: 45 of 46 gives 97. Energy is tried
// first, then charge, then capacity, and half a pair does not count. The scaling rows sit at the
// 64-bit limit 9223372036854775807: 92233720368547758 * 100 still fits, one more does not. A
// battery without an online charger means onBattery, but scope Device and an empty bay do not
// count as a battery. One row creates BAT1 before BAT0, so that it wins by name and not by order
// of creation.
const ReadCase kReadCases[] = {
    {"nothing listed", {}, {false, std::nullopt}},
    {"mains online, energy 45 of 46 truncates",
     {mains("1"), battery("BAT0", {{"present", "1"}, {"energy_now", "45"}, {"energy_full", "46"}})},
     {false, 97}},
    {"mains offline",
     {mains("0"), battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})},
     {true, 97}},
    {"no external supply at all",
     {battery("BAT0", {{"energy_now", "1"}, {"energy_full", "2"}})},
     {true, 50}},
    {"USB charger online",
     {{"usb", {{"type", "USB"}, {"online", "1"}}}, battery("BAT0", {{"capacity", "30"}})},
     {false, 30}},
    {"USB-C charger named by its kind",
     {{"ucsi-source-psy", {{"type", "USB_C"}, {"online", "1"}}},
      battery("BAT0", {{"capacity", "30"}})},
     {false, 30}},
    {"mains whose online cannot be read",
     {{"AC", {{"type", "Mains"}}}, battery("BAT0", {{"capacity", "30"}})},
     {true, 30}},
    {"charge when energy is missing",
     {battery("BAT0", {{"charge_now", "3000"}, {"charge_full", "4000"}})},
     {true, 75}},
    {"capacity when neither pair is there", {battery("BAT0", {{"capacity", "55"}})}, {true, 55}},
    {"malformed energy falls back to charge",
     {battery(
         "BAT0",
         {{"energy_now", "4x"}, {"energy_full", "8"}, {"charge_now", "1"}, {"charge_full", "4"}})},
     {true, 25}},
    {"half a pair falls back",
     {battery("BAT0", {{"energy_now", "4"}, {"capacity", "60"}})},
     {true, 60}},
    {"attribute that is a folder falls back",
     {battery("BAT0", {{"energy_now", kDir}, {"energy_full", "8"}, {"capacity", "61"}})},
     {true, 61}},
    {"attribute that is a FIFO falls back without waiting for a writer",
     {battery("BAT0", {{"energy_now", kFifo}, {"energy_full", "8"}, {"capacity", "64"}})},
     {true, 64}},
    {"value beyond 64 bits falls back",
     {battery("BAT0",
              {{"energy_now", "99999999999999999999"}, {"energy_full", "8"}, {"capacity", "62"}})},
     {true, 62}},
    {"current too large to scale falls back",
     {battery("BAT0",
              {{"energy_now", "92233720368547759"}, {"energy_full", "10"}, {"capacity", "63"}})},
     {true, 63}},
    {"largest current that scales",
     {battery("BAT0", {{"energy_now", "92233720368547758"}, {"energy_full", "92233720368547758"}})},
     {true, 100}},
    {"overlong attribute cannot be read",
     {battery("BAT0", {{"capacity", std::string(70, '0') + "55"}})},
     {true, std::nullopt}},
    {"absurd capacity leaves the percent absent",
     {battery("BAT0", {{"capacity", "92233720368547759"}})},
     {true, std::nullopt}},
    {"last battery by name wins",
     {battery("BAT1", {{"capacity", "80"}}), battery("BAT0", {{"capacity", "50"}})},
     {true, 80}},
    {"maximum 0 is skipped",
     {battery("BAT0", {{"capacity", "50"}}),
      battery("BAT1", {{"energy_now", "5"}, {"energy_full", "0"}})},
     {true, 50}},
    {"negative maximum is skipped",
     {battery("BAT0", {{"charge_now", "5"}, {"charge_full", "-5"}})},
     {true, std::nullopt}},
    {"above 100 is kept",
     {battery("BAT0", {{"energy_now", "120"}, {"energy_full", "100"}})},
     {true, 120}},
    {"peripheral battery alone",
     {mains("0"),
      {"hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
     {false, std::nullopt}},
    {"peripheral after the laptop battery",
     {battery("BAT0", {{"capacity", "60"}}),
      {"zz_mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "5"}}}},
     {true, 60}},
    {"system-scoped battery counts",
     {battery("BAT0", {{"scope", "System"}, {"capacity", "44"}})},
     {true, 44}},
    {"empty battery bay",
     {mains("0"), battery("BAT0", {{"present", "0"}, {"capacity", "0"}})},
     {false, std::nullopt}},
    {"battery without readable figures", {battery("BAT0", {})}, {true, std::nullopt}},
    {"supply without type", {{"BAT0", {{"capacity", "40"}}}}, {false, std::nullopt}},
    {"unknown type",
     {{"wlc", {{"type", "Wireless"}, {"online", "1"}}}, battery("BAT0", {{"capacity", "9"}})},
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

// An empty folder of that name, whatever an earlier run left there.
fs::path freshRoot(const std::string& name) {
  const fs::path root = testDir() / name;
  // Leftovers would make mkfifo and the link calls fail on names that exist. This only clears the
  // path; writeTree creates the folders.
  fs::remove_all(root);
  return root;
}

// Writes the attribute in place, as the kernel changes a value: a descriptor
// kept open on it reads the new content.
void writeAttribute(const fs::path& dir, const std::string& name, const std::string& content) {
  if (content == kDir) {
    fs::create_directories(dir / name);
  } else if (content == kFifo) {
    ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0) << dir / name;
  } else {
    // Opening truncates the existing file and keeps its inode. The unnamed stream closes at the
    // end of the statement, so the content is in the file before the next read.
    std::ofstream(dir / name) << content << "\n";
  }
}

void writeSupply(const fs::path& dir, const Supply& supply) {
  fs::create_directories(dir);
  for (const auto& [name, content] : supply.attributes) writeAttribute(dir, name, content);
}

// The device's folder in `devices`, linked from the class folder `listed`.
void linkSupply(const fs::path& listed, const fs::path& devices, const Supply& supply) {
  writeSupply(devices / supply.name, supply);
  // The link stores its target as written, so `devices` has to be absolute: a relative path would
  // be resolved from the class folder.
  fs::create_directory_symlink(devices / supply.name, listed / supply.name);
}

// The class folder under `root`, listing `supplies`; with `linked`, the
// devices live in root/devices as sysfs has them.
fs::path writeTree(const fs::path& root, const std::vector<Supply>& supplies, bool linked) {
  const fs::path listed = root / "class";
  const fs::path devices = root / "devices";
  // Made even when there are no supplies, so an empty listing is tested apart from a missing
  // folder.
  fs::create_directories(listed);
  for (const auto& supply : supplies) {
    if (linked)
      linkSupply(listed, devices, supply);
    else
      writeSupply(listed / supply.name, supply);
  }
  return listed;
}

TEST(Power, ReadsTheSupplyTree) {
  int index = 0;
  for (const auto& c : kReadCases) {
    SCOPED_TRACE(c.what);
    // Despite its name this is the class folder that writeTree returns, one level below the fresh
    // folder.
    const fs::path root =
        writeTree(freshRoot("power-" + std::to_string(index++)), c.supplies, c.linked);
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

// What happens to a linked tree between two reads: `listed` is the class
// folder, `devices` where its links point.
using Change = std::function<void(const fs::path& listed, const fs::path& devices)>;

struct ChangeCase {
  const char* what;
  std::vector<Supply> supplies;
  Change change;
  Power before;
  Power after;
};

Change rewrite(std::string supply, std::string attribute, std::string content) {
  // Captures by value, since the function outlives the arguments. The write goes through the link
  // into the device's folder, so the class listing stays as it was.
  return [=](const fs::path& listed, const fs::path&) {
    writeAttribute(listed / supply, attribute, content);
  };
}

Change plugIn(Supply supply) {
  return
      [=](const fs::path& listed, const fs::path& devices) { linkSupply(listed, devices, supply); };
}

Change unplug(std::string name) {
  return [=](const fs::path& listed, const fs::path& devices) {
    fs::remove(listed / name);
    fs::remove_all(devices / name);
  };
}

// The kernel registers the device anew under the same name: a new link in
// place of the old one, to a folder with other attributes. The old device's
// files stay, as the descriptors kept on them would.
Change registerAnew(Supply supply) {
  return [=](const fs::path& listed, const fs::path& devices) {
    const fs::path dir = devices / (supply.name + ".new");
    writeSupply(dir, supply);
    // Made while the old link exists, the new one cannot take its inode.
    const fs::path link = listed.parent_path() / "link.new";
    fs::create_directory_symlink(dir, link);
    // Replaces the old link in one step. The name stays the same, so a reader that compared names
    // alone would miss the change and go on reading 97 from the old files in place of 75.
    fs::rename(link, listed / supply.name);
  };
}

// Rewritten attributes leave the listing alone, while plugging, unplugging and registering anew
// alter it. In the draining row, 45 of 46 gives 97 and then 23 of 46 gives 50; when BAT1 goes, its
// 80 gives way to the 50 of BAT0.
const ChangeCase kChangeCases[] = {
    {"a charger unplugged",
     {mains("1"), battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})},
     rewrite("AC", "online", "0"),
     {false, 97},
     {true, 97}},
    {"a battery draining",
     {battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})},
     rewrite("BAT0", "energy_now", "23"),
     {true, 97},
     {true, 50}},
    {"a battery taken out of its bay",
     {battery("BAT0", {{"present", "1"}, {"capacity", "50"}})},
     rewrite("BAT0", "present", "0"),
     {true, 50},
     {false, std::nullopt}},
    {"energy that turns malformed falls back to charge",
     {battery(
         "BAT0",
         {{"energy_now", "45"}, {"energy_full", "46"}, {"charge_now", "1"}, {"charge_full", "4"}})},
     rewrite("BAT0", "energy_now", "4x"),
     {true, 97},
     {true, 25}},
    {"energy and charge that turn empty fall back to capacity",
     {battery("BAT0", {{"energy_now", "1"},
                       {"energy_full", "2"},
                       {"charge_now", "1"},
                       {"charge_full", "4"},
                       {"capacity", "70"}})},
     [](const fs::path& listed, const fs::path&) {
       // Spoiling one half of each pair is enough: energy_now and charge_full stay, yet the reader
       // has to move on to capacity.
       writeAttribute(listed / "BAT0", "energy_full", "");
       writeAttribute(listed / "BAT0", "charge_now", "");
     },
     {true, 50},
     {true, 70}},
    {"a FIFO attribute neither blocks nor counts",
     {battery("BAT0", {{"energy_now", kFifo}, {"energy_full", "8"}, {"capacity", "61"}})},
     rewrite("BAT0", "capacity", "62"),
     {true, 61},
     {true, 62}},
    {"a first supply in an empty folder",
     {},
     plugIn(battery("BAT0", {{"capacity", "40"}})),
     {false, std::nullopt},
     {true, 40}},
    {"a charger plugged in",
     {battery("BAT0", {{"capacity", "50"}})},
     plugIn(mains("1")),
     {true, 50},
     {false, 50}},
    {"the battery that decided removed",
     {battery("BAT0", {{"capacity", "50"}}), battery("BAT1", {{"capacity", "80"}})},
     unplug("BAT1"),
     {true, 80},
     {true, 50}},
    {"a battery registered anew with charge in place of energy",
     {battery("BAT0", {{"energy_now", "45"}, {"energy_full", "46"}})},
     registerAnew(battery("BAT0", {{"charge_now", "3"}, {"charge_full", "4"}})),
     {true, 97},
     {true, 75}},
};

TEST(PowerSupplies, SeesWhatChangedBetweenReads) {
  int index = 0;
  for (const auto& c : kChangeCases) {
    SCOPED_TRACE(c.what);
    const fs::path root = freshRoot("power-kept-" + std::to_string(index++));
    // Linked, because several of the changes add, remove or replace links.
    const fs::path listed = writeTree(root, c.supplies, true);
    PowerSupplies supplies(listed);
    EXPECT_EQ(supplies.read(), c.before);
    c.change(listed, root / "devices");
    EXPECT_EQ(supplies.read(), c.after);
    // A third read catches state left half updated by the one that noticed the change.
    EXPECT_EQ(supplies.read(), c.after) << "read again with nothing changed";
  }
}

TEST(PowerSupplies, ReadsTypeAndScopeAgainOnlyWhenTheListingChanges) {
  // The kernel never changes them while the device exists: reading them at
  // every check, or opening anew what is no regular file, would cost the
  // calls this reader exists to save.
  const fs::path listed = writeTree(freshRoot("power-fixed"),
                                    {mains("1"), battery("BAT0", {{"energy_now", kDir},
                                                                  {"energy_full", "8"},
                                                                  {"charge_now", kFifo},
                                                                  {"charge_full", "8"},
                                                                  {"capacity", "61"}})},
                                    true);
  PowerSupplies supplies(listed);
  EXPECT_EQ(supplies.read(), (Power{false, 61}));

  writeAttribute(listed / "AC", "scope", "Device");
  writeAttribute(listed / "BAT0", "type", "Wireless");
  writeAttribute(listed / "BAT0", "capacity", "62");
  // Had type and scope been read again, the charger would no longer count and BAT0 would not be a
  // battery. The unchanged `false` beside the new 62 shows that the first reading of both is still
  // in use.
  EXPECT_EQ(supplies.read(), (Power{false, 62}));

  linkSupply(listed, listed.parent_path() / "devices", battery("BAT1", {{"capacity", "30"}}));
  // The new link changes the listing, so the charger's scope is read now and onBattery turns true.
  // BAT1 comes last by name and supplies the 30.
  EXPECT_EQ(supplies.read(), (Power{true, 30}));
}

// A process whose /proc files stand in for a driver's attributes: once it
// has ended, reads through descriptors kept on them fail, as they do on the
// attributes of a removed device.
class StandIn {
 public:
  // In the child, fork gives 0 and the loop keeps it inside this constructor, so it never runs
  // test code. pause returns after a handled signal, hence the loop.
  StandIn() : pid_(::fork()) {
    // The child only waits to be killed.
    while (pid_ == 0) ::pause();
  }
  // Covers a test that leaves early through a failed ASSERT, which would otherwise leave the child
  // behind.
  ~StandIn() { end(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool running() const { return pid_ > 0; }
  fs::path file(const char* name) const { return fs::path("/proc") / std::to_string(pid_) / name; }
  void end() {
    // With a pid of -1, kill would signal every process the user may signal, and with 0 the whole
    // process group, so a failed fork or a second end() has to stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Set once the wait has reaped the child, as the system may then give the number to another
    // process.
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

TEST(PowerSupplies, ReadsAllAfreshWhenAKeptAttributeFails) {
  // The driver re-registers the battery in charge units between the reads:
  // its energy files go and charge files come, while the folder stays.
  StandIn driver;
  ASSERT_TRUE(driver.running());
  // With energy_full at 100, the percent equals the raw value of energy_now.
  const fs::path listed =
      writeTree(freshRoot("power-failing"), {battery("BAT0", {{"energy_full", "100"}})}, false);
  const fs::path energyNow = listed / "BAT0" / "energy_now";
  fs::create_symlink(driver.file("oom_score_adj"), energyNow);
  // The child inherits this value from its surroundings, so the expected percent is taken from the
  // file and not written as a constant.
  const std::optional<std::string> energy = readFile(energyNow);
  ASSERT_TRUE(energy);
  PowerSupplies supplies(listed);
  EXPECT_EQ(supplies.read(), (Power{true, std::stoll(*energy)}));

  // Ending the process first makes the kept descriptor fail; removing the link alone would leave
  // it readable.
  driver.end();
  fs::remove(energyNow);
  writeAttribute(listed / "BAT0", "charge_now", "3");
  writeAttribute(listed / "BAT0", "charge_full", "4");
  // The class folder lists the same BAT0 as before, so the failed read is what has to trigger the
  // new look. energy_full now lacks its other half, and charge 3 of 4 gives 75.
  EXPECT_EQ(supplies.read(), (Power{true, 75}));
}

}  // namespace
}  // namespace kr
