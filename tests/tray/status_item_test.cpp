// The tray item over StatusNotifierItem: registration with a watcher double,
// and what a tray host reads, clicks and hears.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/menu.h"
#include "linux/tray/status_item.h"
#include "painting/painter.h"
#include "tests/support/caught_stderr.h"
#include "tests/support/mock_service.h"
#include "tests/tray/tray_host.h"

namespace kr {
namespace {

using test::MockService;

// The item, its interface and the watcher's interface are spelled out here as a tray host would
// use them, so a change of these names in the item fails the tests.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// The name depends only on the process id, e.g. "org.kde.StatusNotifierItem-4242-1" for process
// 4242. Every item made in this test program therefore asks for the same name, and two cannot hold
// it at once.
std::string itemName() { return "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1"; }

// How many registrations a watcher started with "refuse" has refused.
std::uint32_t refusals(MockService& watcher) {
  // A failed call counts as 0, which a caller polling for the first refusal takes as "not yet" and
  // asks again.
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(watcher.bus(), kWatcher, "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Mock", "Refusals", nullptr, &raw, "") < 0)
    return 0;
  BusMessage reply(raw);
  std::uint32_t n = 0;
  return sd_bus_message_read(raw, "u", &n) >= 0 ? n : 0;
}

// A gtest ASSERT needs a function returning void, so a watcher that does not come up is reported
// with EXPECT and handed back all the same.
std::unique_ptr<MockService> startWatcher(std::string parameters = {}) {
  auto watcher = std::make_unique<MockService>(kWatcher, test::mockTemplate("sni_watcher.py"),
                                               MockService::Bus::session, std::move(parameters));
  EXPECT_TRUE(watcher->ready());
  return watcher;
}

// What the watcher lists, asked on the watcher's own connection.
std::vector<std::string> registeredItems(MockService& watcher) {
  sd_bus_message* reply = nullptr;
  BusError error;
  std::vector<std::string> items;
  // A failed read gives an empty list, just as a watcher without items does.
  if (sd_bus_get_property(watcher.bus(), kWatcher, "/StatusNotifierWatcher", kWatcher,
                          "RegisteredStatusNotifierItems", error.get(), &reply, "as") < 0)
    return items;
  BusMessage owned(reply);
  char** strv = nullptr;
  // sd-bus hands over the array and each string in it as separate allocations. Both are freed
  // here, the strings first, while the array still leads to them.
  if (sd_bus_message_read_strv(reply, &strv) >= 0 && strv) {
    for (char** s = strv; *s; ++s) {
      items.emplace_back(*s);
      free(*s);
    }
    free(strv);
  }
  return items;
}

// Looks for the name among whatever else is listed. Tests that need it to be the sole entry
// compare the whole list instead.
bool lists(MockService& watcher, const std::string& name) {
  const std::vector<std::string> items = registeredItems(watcher);
  return std::find(items.begin(), items.end(), name) != items.end();
}

// Holds one item and the host that talks to it. The item's handlers write into the counters below,
// so a test acts through the bus and then reads what arrived in these fields.
class StatusItemTest : public ::testing::Test {
 protected:
  // Runs while all members are still alive: dropping the item gives its name up, and the loop then
  // turns until the bus reports no owner.
  ~StatusItemTest() override {
    // The next test's item wants the same bus name.
    item.reset();
    tray.runUntil([&] { return !hasOwner(tray.host(), itemName().c_str()); });
  }

  // The handlers capture the fixture, so the item must not outlive it. A null painting makes an
  // item that cannot draw its own bitmaps.
  void makeItem(const AppIcon::Painting* painting = &AppIcon::cairoPainting()) {
    item = std::make_unique<StatusItem>(
        tray.app(), "/icons/here", painting,
        StatusItem::Handlers{
            .activate = [this] { ++activations; },
            .state =
                [this](bool fresh) {
                  // Counts fresh and other reads apart, so a test can tell which kind the item
                  // asked for. The lambda returns a copy: a later change of the field reaches the
                  // item only when it asks again.
                  ++(fresh ? freshReads : lastReads);
                  return state;
                },
            .chosen = [this](MenuAction action,
                             std::int64_t tag) { chosen.emplace_back(action, tag); },
        });
  }

  // Reads a string property. A failure gives "?", which no expected value equals, so the
  // comparison shows it. An empty destination means the application's unique name.
  std::string text(const char* name, const std::string& destination = {}) {
    BusMessage reply = tray.property(kItemPath, kItem, name, destination);
    const char* value = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "v", "s", &value) < 0) return "?";
    // The characters belong to the reply, so they are copied into the result before the reply is
    // released.
    return value;
  }

  // The ToolTip's title.
  std::string tooltipTitle() {
    BusMessage reply = tray.property(kItemPath, kItem, "ToolTip");
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* body = nullptr;
    sd_bus_message* m = reply.get();
    // A message is read front to back: the variant and the struct are entered first, then the icon
    // name is read and the bitmap array skipped to get to the title. The first step that fails
    // ends the chain.
    if (!m || sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)") < 0 ||
        sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") < 0 ||
        sd_bus_message_read(m, "s", &icon) < 0 || sd_bus_message_skip(m, "a(iiay)") < 0 ||
        sd_bus_message_read(m, "ss", &title, &body) < 0)
      return "?";
    return title;
  }

  // One bitmap as sent: four bytes a pixel, alpha first.
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };
  std::vector<Pixmap> pixmaps() {
    std::vector<Pixmap> out;
    BusMessage reply = tray.property(kItemPath, kItem, "IconPixmap");
    sd_bus_message* m = reply.get();
    if (!m) return out;
    EXPECT_GE(sd_bus_message_enter_container(m, 'v', "a(iiay)"), 0);
    EXPECT_GE(sd_bus_message_enter_container(m, 'a', "(iiay)"), 0);
    // Entering gives 0 at the end of the array and a negative value on an error; either ends the
    // loop.
    while (sd_bus_message_enter_container(m, 'r', "iiay") > 0) {
      Pixmap p;
      const void* data = nullptr;
      std::size_t size = 0;
      EXPECT_GE(sd_bus_message_read(m, "ii", &p.width, &p.height), 0);
      EXPECT_GE(sd_bus_message_read_array(m, 'y', &data, &size), 0);
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      // The array read points into the message, so the bytes are copied to outlive it.
      p.argb.assign(bytes, bytes + size);
      EXPECT_GE(sd_bus_message_exit_container(m), 0);
      out.push_back(std::move(p));
    }
    return out;
  }

  // The second letter of the signature picks the arguments: "ii" sends both numbers, while "is"
  // sends the first with the word "vertical" and ignores b. So ("Scroll", "is", 120, 0) sends 120
  // and "vertical".
  BusMessage method(const char* member, const char* signature, int a, int b) {
    return tray.call(kItemPath, kItem, member, [&](sd_bus_message* m) {
      return signature[1] == 'i' ? sd_bus_message_append(m, "ii", a, b)
                                 : sd_bus_message_append(m, "is", a, "vertical");
    });
  }

  // Declared before the item and so destroyed after it: the connection the item is exported on
  // must still be there when the item goes.
  test::TrayHost tray;
  MenuState state;
  int activations = 0;
  int freshReads = 0;
  int lastReads = 0;
  std::vector<std::pair<MenuAction, std::int64_t>> chosen;
  std::unique_ptr<StatusItem> item;
};

// ---------------------------------------------------------------------------
// Registration.

TEST_F(StatusItemTest, RegistersItsNameWithTheWatcher) {
  std::unique_ptr<MockService> watcher = startWatcher();
  makeItem();
  ASSERT_TRUE(tray.runUntil([&] { return item->registered(); }));
  // Comparing the whole list also shows that the item registered once and under no second name.
  EXPECT_EQ(registeredItems(*watcher), std::vector<std::string>{itemName()});

  // A host finds the item under that name.
  EXPECT_EQ(text("Id", itemName()), "org.kavunaruro.KavunaRuro");
}

TEST_F(StatusItemTest, RegistersAgainWhenTheWatcherRestarts) {
  std::unique_ptr<MockService> watcher = startWatcher();
  makeItem();
  ASSERT_TRUE(tray.runUntil([&] { return item->registered(); }));

  // The loop does not turn during the restart, so registered() may still hold from the old
  // watcher. The wait below therefore also asks the new watcher for the name.
  ASSERT_TRUE(watcher->restart());
  EXPECT_TRUE(registeredItems(*watcher).empty()) << "a new watcher starts empty";
  EXPECT_TRUE(tray.runUntil([&] { return item->registered() && lists(*watcher, itemName()); }));

  // Gone and back later.
  ASSERT_TRUE(watcher->stop());
  // The item has to notice the loss by itself; without this wait the next one could pass on the
  // old registration.
  EXPECT_TRUE(tray.runUntil([&] { return !item->registered(); }));
  watcher = startWatcher();
  EXPECT_TRUE(tray.runUntil([&] { return item->registered() && lists(*watcher, itemName()); }));
}

TEST_F(StatusItemTest, WaitsForAWatcherThatAppearsLater) {
  makeItem();
  // The item takes its bus name even with no watcher about. Once the name is owned, sync() lets
  // the work already under way finish before the test checks that nothing registered.
  ASSERT_TRUE(tray.runUntil([&] { return hasOwner(tray.host(), itemName().c_str()); }));
  tray.sync();
  EXPECT_FALSE(item->registered());

  std::unique_ptr<MockService> watcher = startWatcher();
  EXPECT_TRUE(tray.runUntil([&] { return item->registered() && lists(*watcher, itemName()); }));
}

TEST_F(StatusItemTest, FallsBackToItsUniqueNameWhenTheNameIsTaken) {
  // The host's connection takes the name first, and flags of 0 do not let another owner replace
  // it. The item must then register the unique name of its connection.
  ASSERT_GE(sd_bus_request_name(tray.host(), itemName().c_str(), 0), 0);
  std::unique_ptr<MockService> watcher = startWatcher();
  makeItem();
  ASSERT_TRUE(tray.runUntil([&] { return item->registered(); }));
  EXPECT_EQ(registeredItems(*watcher), std::vector<std::string>{tray.appName()});
  // The fixture's destructor waits for this name to be free. Kept by the host, it would hold the
  // destructor up until the timeout.
  ASSERT_GE(sd_bus_release_name(tray.host(), itemName().c_str()), 0);
}

TEST_F(StatusItemTest, AWatcherThatRefusesTheItemIsToldWithItsAnswer) {
  // Capturing starts before the item exists, so nothing it logs is missed.
  test::CaughtStderr log;
  std::unique_ptr<MockService> watcher = startWatcher(R"({"refuse": true})");
  makeItem();
  // Waits on the watcher's count, since a refusal leaves registered() false, just as before the
  // call.
  ASSERT_TRUE(tray.runUntil([&] { return refusals(*watcher) == 1; }));
  // The refusal reaches the item before the refusing watcher's exit does,
  // and the next watcher takes the item.
  ASSERT_TRUE(watcher->stop());
  watcher = startWatcher();
  ASSERT_TRUE(tray.runUntil([&] { return item->registered(); }));
  const std::string text = log.text();
  const std::string line =
      "the tray's watcher did not register the status item: "
      "org.kde.StatusNotifierWatcher.Error.Refused: no room for more items\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last place of the line are the same only if it occurs once.
  EXPECT_EQ(text.find(line), text.rfind(line)) << "told more than once: " << text;
}

// ---------------------------------------------------------------------------
// What a host reads.

TEST_F(StatusItemTest, FixedProperties) {
  makeItem();
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Id"), "org.kavunaruro.KavunaRuro");
  EXPECT_EQ(text("Title"), "KavunaRuro");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("IconThemePath"), "/icons/here");

  BusMessage menu = tray.property(kItemPath, kItem, "Menu");
  const char* path = nullptr;
  ASSERT_TRUE(menu);
  ASSERT_GE(sd_bus_message_read(menu.get(), "v", "o", &path), 0);
  EXPECT_STREQ(path, "/MenuBar");

  BusMessage isMenu = tray.property(kItemPath, kItem, "ItemIsMenu");
  // sd-bus writes a boolean into an int; a bool would be too small for it.
  int flag = 0;
  ASSERT_TRUE(isMenu);
  ASSERT_GE(sd_bus_message_read(isMenu.get(), "v", "b", &flag), 0);
  EXPECT_TRUE(flag);
}

// Runs the fixture once for each look, so each run starts with a new item.
class StatusItemLooks : public StatusItemTest, public ::testing::WithParamInterface<Look> {};

TEST_P(StatusItemLooks, IconTooltipAndPixmapsFollowTheLook) {
  const Look look = GetParam();
  makeItem();
  item->show(look, "起きている　残り45分（10:45まで）");
  EXPECT_EQ(text("IconName"), "kavunaruro-" + std::string(name(look)) + "-symbolic");
  EXPECT_EQ(tooltipTitle(), "起きている　残り45分（10:45まで）");

  const std::vector<Pixmap> all = pixmaps();
  std::vector<int> sizes;
  for (const Pixmap& p : all) {
    sizes.push_back(p.width);
    EXPECT_EQ(p.height, p.width);
    // At 22 px this is 22 * 22 * 4 = 1936 bytes. A wrong size ends the test here, before the alpha
    // bytes are counted.
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width * p.width * 4));
    int opaque = 0;
    // Every fourth byte from the first is an alpha value, and those above 128 count as drawn. At
    // 22 px at least 23 of 484 pixels must be, which an empty bitmap fails.
    for (std::size_t i = 0; i < p.argb.size(); i += 4) opaque += p.argb[i] > 128;
    EXPECT_GT(opaque, p.width) << "a glyph at " << p.width << " px";
  }
  // The order matters too: other tests pick a bitmap by its index.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48}));
}

INSTANTIATE_TEST_SUITE_P(All, StatusItemLooks,
                         ::testing::Values(Look::asleep, Look::system, Look::display),
                         [](const ::testing::TestParamInfo<Look>& p) {
                           // gtest puts this after the test's name, so a failure names the look,
                           // e.g. "system" for Look::system.
                           return std::string(name(p.param));
                         });

TEST_F(StatusItemTest, PixmapsChangeWithTheLook) {
  makeItem();
  item->show(Look::asleep, "眠れる");
  const std::vector<Pixmap> asleep = pixmaps();
  item->show(Look::display, "起きている・画面も");
  const std::vector<Pixmap> display = pixmaps();
  ASSERT_EQ(asleep.size(), display.size());
  ASSERT_FALSE(asleep.empty());
  // Index 1 is the 22 px bitmap.
  EXPECT_NE(asleep[1].argb, display[1].argb);
}

TEST_F(StatusItemTest, WithoutItsDrawingItOffersTheThemedIconAlone) {
  makeItem(nullptr);
  item->show(Look::system, "起きている");
  EXPECT_EQ(text("IconName"), "kavunaruro-system-symbolic");
  // A failed read would also leave the list empty, so the answer itself is checked first.
  ASSERT_TRUE(tray.property(kItemPath, kItem, "IconPixmap")) << "no answer for the bitmaps";
  EXPECT_TRUE(pixmaps().empty());
}

// ---------------------------------------------------------------------------
// Clicks and signals.

TEST_F(StatusItemTest, BothActivationsToggle) {
  makeItem();
  EXPECT_EQ(test::errorName(method("Activate", "ii", 10, 20)), "");
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(test::errorName(method("SecondaryActivate", "ii", 10, 20)), "");
  EXPECT_EQ(activations, 2);
  // Both calls must be answered without an error, yet the count stays at 2: neither a context menu
  // nor scrolling toggles.
  EXPECT_EQ(test::errorName(method("ContextMenu", "ii", 10, 20)), "");
  EXPECT_EQ(test::errorName(method("Scroll", "is", 120, 0)), "");
  EXPECT_EQ(activations, 2);
}

// One redraw and the totals expected after it, not the increase of that step alone.
struct ShowStep {
  Look look;
  const char* tooltip;
  int newIcons;  // counted from the start
  int newToolTips;
};

TEST_F(StatusItemTest, SignalsOnlyWhenWhatTheyShowChanges) {
  makeItem();
  tray.listen(kItemPath);
  item->show(Look::asleep, "眠れる");
  tray.sync();
  // The first show() may signal or not; its signals are taken off the later counts.
  const int icons = tray.count("NewIcon");
  const int tips = tray.count("NewToolTip");

  // Icon and tooltip are followed apart: from 15 to 14 minutes only the tooltip total rises, 1 to
  // 2, and from system to display with the same text only the icon total does.
  const ShowStep steps[] = {
      {Look::asleep, "眠れる", 0, 0},  // the timer's redraw with nothing new
      {Look::asleep, "眠れる", 0, 0},
      {Look::system, "起きている　残り15分（10:15まで）", 1, 1},
      {Look::system, "起きている　残り14分（10:15まで）", 1, 2},
      {Look::display, "起きている　残り14分（10:15まで）", 2, 2},
      {Look::display, "起きている　残り14分（10:15まで）", 2, 2},
      {Look::asleep, "眠れる", 3, 3},
  };
  for (const ShowStep& s : steps) {
    item->show(s.look, s.tooltip);
    // Signals arrive on the host's connection ahead of the ping's answer, so the counts are
    // complete, also where nothing should have come.
    tray.sync();
    EXPECT_EQ(tray.count("NewIcon") - icons, s.newIcons) << s.tooltip;
    EXPECT_EQ(tray.count("NewToolTip") - tips, s.newToolTips) << s.tooltip;
  }
  EXPECT_EQ(tray.count("NewStatus"), 0);
  EXPECT_EQ(tray.count("NewTitle"), 0);
}

TEST_F(StatusItemTest, MenuShowsTheStateAndTakesClicks) {
  makeItem();
  tray.listen("/MenuBar");
  BusMessage reply =
      tray.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0); });
  ASSERT_EQ(test::errorName(reply), "");
  std::uint32_t revision = 0;
  test::HostItem root;
  ASSERT_GE(sd_bus_message_read(reply.get(), "u", &revision), 0);
  // The layout follows the revision in the message, so the revision has to be read first.
  ASSERT_GE(test::TrayHost::readItem(reply.get(), root), 0);
  EXPECT_EQ(root.children.front().label(), "眠れる");
  // Serving the layout reads the state once, and not afresh.
  EXPECT_EQ(lastReads, 1);
  EXPECT_EQ(freshReads, 0);

  EXPECT_EQ(test::errorName(tray.call("/MenuBar", "com.canonical.dbusmenu", "Event",
                                      [&](sd_bus_message* m) {
                                        return sd_bus_message_append(m, "isvu",
                                                                     root.child("開始").id,
                                                                     "clicked", "i", 0, 0u);
                                      })),
            "");
  // One click must give exactly one choice, with tag 0.
  EXPECT_EQ(chosen, (std::vector<std::pair<MenuAction, std::int64_t>>{{MenuAction::toggle, 0}}));

  // The session the click started reaches the host when the application says so.
  state.session = Session{state.now, std::nullopt, 0};
  state.look = Look::system;
  // Changing the field tells the item nothing; this call makes it compare the menu with what it
  // sent before.
  item->refreshMenu();
  tray.sync();
  EXPECT_EQ(tray.count("LayoutUpdated"), 0) << "the same rows, other texts";
  EXPECT_EQ(tray.count("ItemsPropertiesUpdated"), 1);

  // With an end the session gains a row, so property updates no longer suffice and the host must
  // be told to fetch the layout again.
  state.session->end = state.now + 600;
  item->refreshMenu();
  tray.sync();
  EXPECT_EQ(tray.count("LayoutUpdated"), 1) << "the extension row came";

  // Opening the menu reads the state afresh.
  BusMessage shown = tray.call("/MenuBar", "com.canonical.dbusmenu", "AboutToShow",
                               [](sd_bus_message* m) { return sd_bus_message_append(m, "i", 0); });
  ASSERT_EQ(test::errorName(shown), "");
  // This count was 0 after GetLayout, so the fresh read comes from AboutToShow.
  EXPECT_EQ(freshReads, 1);
}

// ---------------------------------------------------------------------------
// What cannot be exported.

struct ExportCase {
  // Becomes the test's suffix, so it is kept to plain letters.
  const char* name;
  const char* path;
  const char* interface;
  const char* warning;
};

// Each case blocks one of the two exports, the item's or the menu's, and leaves the other free.
class StatusItemExports : public StatusItemTest,
                          public ::testing::WithParamInterface<ExportCase> {};

// A fallback object covers the path already, which sd-bus refuses to mix
// with an object of its own there: one warning names what could not be
// exported and why.
TEST_P(StatusItemExports, AFailedExportIsLoggedWithItsCause) {
  // sd-bus keeps a pointer to the table, hence static. It has no members, as its presence on the
  // path is enough.
  static const sd_bus_vtable kNothing[] = {SD_BUS_VTABLE_START(0), SD_BUS_VTABLE_END};
  sd_bus_slot* raw = nullptr;
  ASSERT_GE(sd_bus_add_fallback_vtable(tray.app(), &raw, GetParam().path, GetParam().interface,
                                       kNothing, nullptr, nullptr),
            0);
  // Keeps the fallback in place until the test ends; released sooner, it would let the export
  // succeed.
  const BusSlot taken(raw);
  test::CaughtStderr log;
  makeItem();
  const std::string text = log.text();
  // The tail is the system's text for EPROTOTYPE, the error sd-bus gives for such a mix.
  EXPECT_NE(text.find(std::string("warning: ") + GetParam().warning +
                      ": Protocol wrong type for socket\n"),
            std::string::npos)
      << text;
  std::size_t failures = 0;
  // Searches on from one character past each match. The words are common to both warnings, so a
  // failure of the other export would be counted as well.
  for (std::size_t at = 0; (at = text.find("cannot export", at)) != std::string::npos; ++at)
    ++failures;
  EXPECT_EQ(failures, 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(
    All, StatusItemExports,
    ::testing::Values(ExportCase{"item", kItemPath, kItem, "cannot export the status item"},
                      ExportCase{"menu", "/MenuBar", "com.canonical.dbusmenu",
                                 "cannot export the menu"}),
    [](const ::testing::TestParamInfo<ExportCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kr
