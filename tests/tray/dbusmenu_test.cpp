// The status menu exported over com.canonical.dbusmenu, read and clicked by a
// host on a private session bus.

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <date/tz.h>
#include <gtest/gtest.h>

#include "app/menu.h"
#include "linux/tray/dbusmenu.h"
#include "tests/support/tokyo_clock.h"
#include "tests/tray/tray_host.h"

namespace kr {
namespace {

using test::HostItem;
using test::HostValue;
using Shortcut = std::vector<std::vector<std::string>>;

// The menu is exported at this path and the host both calls and listens there, so the two sides
// must use the same constant.
constexpr const char* kPath = "/MenuBar";
constexpr const char* kInterface = "com.canonical.dbusmenu";

using test::at;
using test::tokyo;

// One call of the chosen handler. The defaulted comparison lets a test compare the whole record of
// clicks, order included, with a list.
struct Choice {
  MenuAction action;
  std::int64_t tag;
  bool operator==(const Choice&) const = default;
};

// Puts a DbusMenu on the application's side of the bus and a TrayHost on the other. A test edits
// `state`, which the menu sees only when it next calls its build handler; the two counters tell
// which kind of reading it asked for, and `chosen` keeps the clicks that got through.
class DbusMenuTest : public ::testing::Test {
 protected:
  // The starting state has no session, a picker at 11:00 and a rival whose name holds an
  // underscore, which the label has to escape.
  DbusMenuTest() {
    state.now = at(10, 0);
    state.picker = at(11, 0);
    state.display = false;
    state.rivals = {"caffeine_ng"};
    menu = std::make_unique<DbusMenu>(tray.app(), kPath, "/icons/here",
                                      DbusMenu::Handlers{
                                          .build =
                                              [this](bool fresh) {
                                                // The conditional yields the counter itself, so
                                                // exactly one of the two grows with each build.
                                                ++(fresh ? freshReads : lastReads);
                                                return buildMenu(state, tokyo());
                                              },
                                          .chosen =
                                              [this](MenuAction action, std::int64_t tag) {
                                                chosen.push_back({action, tag});
                                              },
                                      });
    // Listening starts before the test body runs, so the body's first signal is already recorded.
    tray.listen(kPath);
  }

  // The host's GetLayout; revision receives the reported revision.
  std::optional<HostItem> layout(std::int32_t parent = 0, std::int32_t depth = -1,
                                 const std::vector<std::string>& names = {},
                                 std::uint32_t* revision = nullptr) {
    // Asks for everything by default: parent 0 is the root, depth -1 means all levels, and an
    // empty name list means every property.
    BusMessage reply = getLayout(parent, depth, names);
    // A missing reply and an error reply both fail the test here, so callers may fall back on an
    // empty item without hiding the failure.
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) {
      ADD_FAILURE() << "GetLayout failed: " << test::errorName(reply);
      return std::nullopt;
    }
    // The reply holds the revision first and the item after it, and a message is read strictly in
    // order, so the revision is taken out even when the caller does not want it.
    std::uint32_t r = 0;
    EXPECT_GE(sd_bus_message_read(reply.get(), "u", &r), 0);
    if (revision) *revision = r;
    HostItem root;
    EXPECT_GE(test::TrayHost::readItem(reply.get(), root), 0);
    return root;
  }

  BusMessage getLayout(std::int32_t parent, std::int32_t depth,
                       const std::vector<std::string>& names) {
    return tray.call(kPath, kInterface, "GetLayout", [&](sd_bus_message* m) {
      // Each step runs only while r is not negative, so the first failure is the one returned.
      int r = sd_bus_message_append(m, "ii", parent, depth);
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const std::string& n : names)
        if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  }

  // After a failed call this is an empty item; layout() has already recorded the failure.
  HostItem root() { return layout().value_or(HostItem{}); }

  // The item reached by following labels from the root.
  HostItem find(const std::vector<std::string>& labels) {
    // Every search fetches the layout anew, so it shows the menu as the host would read it now,
    // and it counts as a GetLayout call in tests that watch signals.
    HostItem item = root();
    for (const std::string& label : labels) {
      // The child is held in its own variable first, so that `item` is never assigned from a part
      // of the tree it is replacing.
      HostItem next = item.child(label);
      item = std::move(next);
    }
    return item;
  }

  BusMessage event(std::int32_t id, const char* type) {
    return tray.call(kPath, kInterface, "Event", [&](sd_bus_message* m) {
      // The arguments are the id, the event type, a variant holding the integer 0, and a timestamp
      // of 0.
      return sd_bus_message_append(m, "isvu", id, type, "i", 0, 0u);
    });
  }

  // AboutToShow's needUpdate, or nullopt for an error.
  std::optional<bool> aboutToShow(std::int32_t id) {
    BusMessage reply = tray.call(kPath, kInterface, "AboutToShow", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "i", id);
    });
    if (!reply || sd_bus_message_is_method_error(reply.get(), nullptr)) return std::nullopt;
    // sd-bus stores a D-Bus boolean in an int; a bool here would be too small for what it writes.
    int needUpdate = 0;
    EXPECT_GE(sd_bus_message_read(reply.get(), "b", &needUpdate), 0);
    return needUpdate != 0;
  }

  test::TrayHost tray;
  MenuState state;
  int freshReads = 0;
  int lastReads = 0;
  std::vector<Choice> chosen;
  // Declared last and so destroyed first: the menu was built on tray's connection, and its
  // handlers reach the state, the counters and `chosen` through `this`.
  std::unique_ptr<DbusMenu> menu;
};

// Names without values, for checking that a row carries exactly the expected properties and no
// others.
std::set<std::string> names(const HostItem& item) {
  std::set<std::string> out;
  for (const auto& [name, value] : item.properties) out.insert(name);
  return out;
}

// ---------------------------------------------------------------------------
// What the host reads.

TEST_F(DbusMenuTest, RowsInOrderWithSeparators) {
  // The rival's underscore comes out doubled, since a single one in a dbusmenu label marks the
  // mnemonic. Separators appear in the label list as "—".
  const HostItem r = root();
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.text("children-display"), "submenu");
  EXPECT_EQ(r.childLabels(),
            (std::vector<std::string>{"眠れる", "—", "開始", "時間", "画面も", "—",
                                      "二重：caffeine__ng", "—", "設定", "記録", "—", "閉じる"}));
  for (const HostItem& c : r.children)
    if (c.text("type") == "separator") {
      // A separator carries its type and nothing else, not even an empty label.
      EXPECT_EQ(names(c), (std::set<std::string>{"type"}));
    }

  std::set<std::int32_t> ids;
  // A std::function rather than a plain lambda, because it calls itself by name to walk the
  // submenus.
  std::function<void(const HostItem&)> collect = [&](const HostItem& item) {
    EXPECT_TRUE(ids.insert(item.id).second) << "id " << item.id << " twice";
    for (const HostItem& c : item.children) collect(c);
  };
  // The walk starts at the root, so no row may take id 0 either.
  collect(r);
}

// The path leads to the row by its labels. `sent` must match completely, while `values` may list
// only the properties whose content matters to the case.
struct PropertyCase {
  std::vector<std::string> path;
  std::set<std::string> sent;  // exactly these properties
  std::vector<std::pair<std::string, HostValue>> values;
};

class DbusMenuProperties : public DbusMenuTest,
                           public ::testing::WithParamInterface<PropertyCase> {};

TEST_P(DbusMenuProperties, OnlyNonDefaultValues) {
  const PropertyCase& c = GetParam();
  const HostItem item = find(c.path);
  EXPECT_EQ(names(item), c.sent);
  for (const auto& [name, value] : c.values) {
    // Stops the test before at() would throw on a missing name.
    ASSERT_TRUE(item.has(name)) << name;
    EXPECT_EQ(item.properties.at(name), value) << name;
  }
}

// Defaults are left out: "enabled" appears only on rows that are off, and 開始 has none. A toggle's
// state is sent even when it is 0. The picker stands at 11:00, so 11時 is the marked hour. Values
// are written with their exact types because HostValue compares the type it holds as well as the
// content.
INSTANTIATE_TEST_SUITE_P(
    Rows, DbusMenuProperties,
    ::testing::Values(
        PropertyCase{
            {"眠れる"},
            {"label", "enabled", "icon-name"},
            {{"enabled", false}, {"icon-name", std::string("kavunaruro-asleep-symbolic")}}},
        PropertyCase{{"開始"},
                     {"label", "icon-name", "shortcut"},
                     {{"icon-name", std::string("media-playback-start-symbolic")},
                      {"shortcut", Shortcut{{"Control", "Alt", "Super", "w"}}}}},
        PropertyCase{{"時間"},
                     {"label", "icon-name", "children-display"},
                     {{"icon-name", std::string("kavunaruro-timer-symbolic")},
                      {"children-display", std::string("submenu")}}},
        PropertyCase{{"画面も"},
                     {"label", "icon-name", "toggle-type", "toggle-state"},
                     {{"icon-name", std::string("video-display-symbolic")},
                      {"toggle-type", std::string("checkmark")},
                      {"toggle-state", std::int32_t{0}}}},
        // The tooltip has no form here; the underscore is not a mnemonic.
        PropertyCase{{"二重：caffeine__ng"},
                     {"label", "enabled", "icon-name"},
                     {{"icon-name", std::string("dialog-warning-symbolic")}}},
        PropertyCase{{"設定"},
                     {"label", "icon-name", "children-display"},
                     {{"icon-name", std::string("preferences-system-symbolic")}}},
        PropertyCase{{"記録"},
                     {"label", "icon-name", "children-display"},
                     {{"icon-name", std::string("kavunaruro-chart-symbolic")}}},
        PropertyCase{{"閉じる"},
                     {"label", "icon-name", "shortcut"},
                     {{"icon-name", std::string("application-exit-symbolic")},
                      {"shortcut", Shortcut{{"Control", "q"}}}}},
        PropertyCase{{"時間", "1時間"},
                     {"label", "toggle-type", "toggle-state"},
                     {{"toggle-type", std::string("radio")}, {"toggle-state", std::int32_t{0}}}},
        PropertyCase{{"時間", "時刻　11:00", "この時刻まで"},
                     {"label", "icon-name"},
                     {{"icon-name", std::string("media-playback-start-symbolic")}}},
        PropertyCase{{"時間", "時刻　11:00", "時", "11時"},
                     {"label", "toggle-type", "toggle-state"},
                     {{"toggle-state", std::int32_t{1}}}},
        PropertyCase{{"記録", "回数　0回"}, {"label", "enabled"}, {{"enabled", false}}}));

TEST_F(DbusMenuTest, LookImageFollowsTheLook) {
  // A session without an end, so the state row reads 起きている・画面も with no time in it.
  state.session = Session{at(9, 0), std::nullopt, 0};
  state.look = Look::display;
  state.displayHeld = true;
  EXPECT_EQ(find({"起きている・画面も"}).text("icon-name"), "kavunaruro-display-symbolic");
}

TEST_F(DbusMenuTest, LayoutHonoursDepthAndPropertyNames) {
  // Depth counts the levels below the row asked for: 0 gives the row alone, 1 adds its direct
  // rows, and -1 sets no limit.
  std::optional<HostItem> shallow = layout(0, 0);
  ASSERT_TRUE(shallow);
  EXPECT_TRUE(shallow->children.empty());

  std::optional<HostItem> one = layout(0, 1);
  ASSERT_TRUE(one);
  // Eight labelled rows and four separators.
  EXPECT_EQ(one->children.size(), 12u);
  // The submenu row itself is there, but its children lie one level too deep.
  EXPECT_TRUE(one->child("時間").children.empty());

  std::optional<HostItem> labels = layout(0, -1, {"label"});
  ASSERT_TRUE(labels);
  const HostItem& length = labels->child("時間");
  // With no filter this row would also send its icon and "children-display"; the filter applies
  // below the root as well.
  EXPECT_EQ(names(length), (std::set<std::string>{"label"}));
  EXPECT_EQ(length.childLabels().front(), "無期限");

  // A submenu on its own.
  std::optional<HostItem> sub = layout(length.id, -1);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->id, length.id);
  EXPECT_EQ(sub->children.size(), 9u);

  // An unknown parent is an error, not an empty layout.
  EXPECT_EQ(test::errorName(getLayout(99999, -1, {})), "org.freedesktop.DBus.Error.InvalidArgs");
}

// A host that reads one level at a time is told which submenus it has not
// read yet, so that it can fill them before they open: level by level, each
// submenu once for each revision of the menu. Reading the whole tree, or a
// level without submenus, announces nothing.
TEST_F(DbusMenuTest, SubmenusLeftOutOfALayoutAreAnnounced) {
  // The whole tree is read first to learn the ids, which must itself announce nothing.
  const HostItem whole = root();
  tray.sync();
  EXPECT_TRUE(tray.signals().empty());
  // Hands over the parents announced since the last call. It syncs first so that signals already
  // on their way are counted, and clears the list afterwards so that each check sees only its own.
  // The revision must still be the menu's current one, because an announcement asks for a reading
  // and reports no change.
  const auto announced = [&] {
    tray.sync();
    std::vector<std::int32_t> out;
    for (const test::Signal& s : tray.signals()) {
      EXPECT_EQ(s.member, "LayoutUpdated");
      EXPECT_EQ(s.revision, menu->revision()) << "nothing changed";
      out.push_back(s.parent);
    }
    tray.signals().clear();
    return out;
  };
  std::vector<std::int32_t> submenus;
  for (const HostItem& row : whole.children)
    if (!row.children.empty()) submenus.push_back(row.id);
  ASSERT_GE(submenus.size(), 3u);
  ASSERT_TRUE(layout(0, 1));
  // One signal for each submenu in the order of the rows, naming the submenu and not the root.
  EXPECT_EQ(announced(), submenus);

  const HostItem& settings = whole.child("設定");
  std::vector<std::int32_t> inner;
  for (const HostItem& row : settings.children)
    if (!row.children.empty()) inner.push_back(row.id);
  // Without a submenu inside 設定 the comparison below would hold for two empty lists and prove
  // nothing.
  ASSERT_FALSE(inner.empty());
  ASSERT_TRUE(layout(settings.id, 1));
  EXPECT_EQ(announced(), inner);
  ASSERT_TRUE(layout(settings.id, -1));
  EXPECT_TRUE(announced().empty());
  const HostItem& leaves = settings.child("電池で停止");
  ASSERT_FALSE(leaves.children.empty());
  // Makes sure that these rows really are leaves, since the next check rests on it.
  for (const HostItem& row : leaves.children) ASSERT_TRUE(row.children.empty()) << row.id;
  ASSERT_TRUE(layout(leaves.id, 1));
  EXPECT_TRUE(announced().empty()) << "its rows have no submenus";
  ASSERT_TRUE(layout(0, 0));
  EXPECT_TRUE(announced().empty()) << "the row asked for is not announced";

  // Read again at the same revision: already announced.
  ASSERT_TRUE(layout(0, 1));
  EXPECT_TRUE(announced().empty());
  // A new revision: the rows changed, and the host reads them again.
  state.rivals.clear();
  // Drops the rival's rows, which gives the layout a new revision. The signals of that change are
  // cleared away so that only the later announcements are compared.
  menu->refresh();
  tray.sync();
  tray.signals().clear();
  // Reads the new ids with a full layout. That announces nothing, so it does not use up the
  // announcements expected from the one-level reading that follows.
  const HostItem changed = root();
  std::vector<std::int32_t> now;
  for (const HostItem& row : changed.children)
    if (!row.children.empty()) now.push_back(row.id);
  tray.sync();
  tray.signals().clear();
  ASSERT_TRUE(layout(0, 1));
  EXPECT_EQ(announced(), now);
}

TEST_F(DbusMenuTest, GroupPropertiesAndSingleProperty) {
  const HostItem start = find({"開始"});
  const HostItem quit = find({"閉じる"});

  BusMessage reply = tray.call(kPath, kInterface, "GetGroupProperties", [&](sd_bus_message* m) {
    // The unknown id in the middle must be passed over without an error, leaving the two known
    // rows in the order asked for.
    const std::int32_t ids[] = {start.id, 99999, quit.id};
    // The size is in bytes, not in elements, which is why a plain sizeof is right here.
    int r = sd_bus_message_append_array(m, 'i', ids, sizeof ids);
    if (r >= 0) r = sd_bus_message_append(m, "as", 1, "label");
    return r;
  });
  ASSERT_EQ(test::errorName(reply), "");
  std::vector<std::pair<std::int32_t, std::string>> got;
  ASSERT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(ia{sv})"), 0);
  // Entering returns 0 at the end of the array, which ends the loop. Each struct has to be left
  // again before the next one can be entered.
  while (sd_bus_message_enter_container(reply.get(), 'r', "ia{sv}") > 0) {
    std::int32_t id = 0;
    std::map<std::string, HostValue> properties;
    ASSERT_GE(sd_bus_message_read(reply.get(), "i", &id), 0);
    ASSERT_GE(test::TrayHost::readProperties(reply.get(), properties), 0);
    ASSERT_GE(sd_bus_message_exit_container(reply.get()), 0);
    // Only "label" was asked for, so no other property may come along.
    EXPECT_EQ(properties.size(), 1u);
    got.emplace_back(id, std::get<std::string>(properties["label"]));
  }
  EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, std::string>>{{start.id, "開始"},
                                                                    {quit.id, "閉じる"}}));

  // Maps an error reply to nullopt, so that unknown ids and unknown names can be compared like
  // ordinary values.
  auto property = [&](std::int32_t id, const char* name) -> std::optional<HostValue> {
    BusMessage r = tray.call(kPath, kInterface, "GetProperty", [&](sd_bus_message* m) {
      return sd_bus_message_append(m, "is", id, name);
    });
    if (!r || sd_bus_message_is_method_error(r.get(), nullptr)) return std::nullopt;
    HostValue value;
    EXPECT_GE(test::TrayHost::readValue(r.get(), value), 0);
    return value;
  };
  EXPECT_EQ(property(start.id, "label"), HostValue(std::string("開始")));
  EXPECT_EQ(property(start.id, "enabled"), HostValue(true));  // the default, not sent in layouts
  EXPECT_EQ(property(find({"眠れる"}).id, "enabled"), HostValue(false));
  EXPECT_EQ(property(99999, "label"), std::nullopt);
  EXPECT_EQ(property(start.id, "x-unknown"), std::nullopt);
}

TEST_F(DbusMenuTest, MenuProperties) {
  BusMessage version = tray.property(kPath, kInterface, "Version");
  std::uint32_t number = 0;
  ASSERT_TRUE(version);
  ASSERT_GE(sd_bus_message_read(version.get(), "v", "u", &number), 0);
  EXPECT_EQ(number, 3u);

  // The return type is spelled out so that the text is copied before the reply is freed; a plain
  // pointer would point into the dead message. "?" marks a failed reading and equals none of the
  // expected values.
  auto text = [&](const char* name) -> std::string {
    BusMessage r = tray.property(kPath, kInterface, name);
    const char* value = nullptr;
    if (!r || sd_bus_message_read(r.get(), "v", "s", &value) < 0) return "?";
    return value;
  };
  EXPECT_EQ(text("Status"), "normal");
  EXPECT_EQ(text("TextDirection"), "ltr");

  BusMessage paths = tray.property(kPath, kInterface, "IconThemePath");
  ASSERT_TRUE(paths);
  ASSERT_GE(sd_bus_message_enter_container(paths.get(), 'v', "as"), 0);
  char** strv = nullptr;
  ASSERT_GE(sd_bus_message_read_strv(paths.get(), &strv), 0);
  // Must hold before the entries are indexed below.
  ASSERT_NE(strv, nullptr);
  EXPECT_STREQ(strv[0], "/icons/here");
  EXPECT_EQ(strv[1], nullptr);
  // The array and each of its strings belong to the caller and are freed one by one.
  for (char** s = strv; *s; ++s) free(*s);
  free(strv);
}

// ---------------------------------------------------------------------------
// Clicks.

struct ClickCase {
  // Becomes the end of the test's name through the lambda at the end of the table, so it has to be
  // unique and made of characters gtest accepts.
  const char* name;
  std::vector<std::string> path;
  const char* event;
  // Empty where the event has to be accepted but must not reach the handler.
  std::vector<Choice> expected;
};

class DbusMenuClicks : public DbusMenuTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(DbusMenuClicks, ReachTheHandler) {
  const ClickCase& c = GetParam();
  const HostItem item = find(c.path);
  // Checked for every case: clicks on disabled rows and submenu parents, and hovering, are
  // answered without an error and then ignored.
  EXPECT_EQ(test::errorName(event(item.id, c.event)), "");
  EXPECT_EQ(chosen, c.expected);
}

// The tag carries the value of the row: 1時間 gives 60 minutes, 無期限 gives 0, 20% gives 20 and 35分
// gives 35. Actions without a value come with 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, DbusMenuClicks,
    ::testing::Values(
        ClickCase{"Toggle", {"開始"}, "clicked", {{MenuAction::toggle, 0}}},
        ClickCase{"Length", {"時間", "1時間"}, "clicked", {{MenuAction::pickMinutes, 60}}},
        ClickCase{"WithoutEnd", {"時間", "無期限"}, "clicked", {{MenuAction::pickMinutes, 0}}},
        ClickCase{
            "Battery", {"設定", "電池で停止", "20%"}, "clicked", {{MenuAction::pickBattery, 20}}},
        ClickCase{"Shortcut",
                  {"設定", "ショートカット ⌃⌥⌘W"},
                  "clicked",
                  {{MenuAction::toggleSetting, 3}}},
        ClickCase{
            "Hour", {"時間", "時刻　11:00", "時", "15時"}, "clicked", {{MenuAction::pickHour, 15}}},
        ClickCase{"Minute",
                  {"時間", "時刻　11:00", "分", "35分"},
                  "clicked",
                  {{MenuAction::pickMinute, 35}}},
        ClickCase{"Until",
                  {"時間", "時刻　11:00", "この時刻まで"},
                  "clicked",
                  {{MenuAction::pickUntil, 0}}},
        ClickCase{"Quit", {"閉じる"}, "clicked", {{MenuAction::quit, 0}}},
        ClickCase{"DisabledStateLine", {"眠れる"}, "clicked", {}},
        ClickCase{"DisabledStatistics", {"記録", "回数　0回"}, "clicked", {}},
        ClickCase{"SubmenuParent", {"設定"}, "clicked", {}},
        ClickCase{"Hovered", {"開始"}, "hovered", {}}),
    [](const ::testing::TestParamInfo<ClickCase>& p) { return std::string(p.param.name); });

TEST_F(DbusMenuTest, UnknownItemsAreErrors) {
  // A single event for an unknown id fails, unlike the mixed group below.
  EXPECT_EQ(test::errorName(event(99999, "clicked")), "org.freedesktop.DBus.Error.InvalidArgs");

  const HostItem start = find({"開始"});
  auto group = [&](std::vector<std::int32_t> ids) {
    return tray.call(kPath, kInterface, "EventGroup", [&](sd_bus_message* m) {
      int r = sd_bus_message_open_container(m, 'a', "(isvu)");
      for (const std::int32_t id : ids)
        if (r >= 0) r = sd_bus_message_append(m, "(isvu)", id, "clicked", "s", "", 0u);
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  };
  // The known row is clicked all the same, and the reply lists the ids that were not found.
  BusMessage partly = group({start.id, 99999});
  ASSERT_EQ(test::errorName(partly), "");
  const void* data = nullptr;
  std::size_t size = 0;
  // The data stays inside the reply and is not freed here. The size is in bytes, so a single id
  // gives sizeof(std::int32_t).
  ASSERT_GE(sd_bus_message_read_array(partly.get(), 'i', &data, &size), 0);
  ASSERT_EQ(size, sizeof(std::int32_t));
  EXPECT_EQ(*static_cast<const std::int32_t*>(data), 99999);
  EXPECT_EQ(chosen, (std::vector<Choice>{{MenuAction::toggle, 0}}));

  // When no id of the group is known the whole call is an error.
  EXPECT_EQ(test::errorName(group({99998, 99999})), "org.freedesktop.DBus.Error.InvalidArgs");
  // Still the one click of the mixed group.
  EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(DbusMenuTest, OversizedCallsAreRefusedAndRepeatedIdsAnsweredOnce) {
  const HostItem start = find({"開始"});
  auto groupProperties = [&](const std::vector<std::int32_t>& ids) {
    return tray.call(kPath, kInterface, "GetGroupProperties", [&](sd_bus_message* m) {
      // The ids go in as one block, with the length in bytes.
      int r = sd_bus_message_append_array(m, 'i', ids.data(), ids.size() * sizeof(std::int32_t));
      if (r >= 0) r = sd_bus_message_append(m, "as", 1, "label");
      return r;
    });
  };
  // The same row asked for many times: one entry, not a reply too large for the bus.
  BusMessage repeated = groupProperties(std::vector<std::int32_t>(1000, start.id));
  ASSERT_EQ(test::errorName(repeated), "");
  int entries = 0;
  ASSERT_GE(sd_bus_message_enter_container(repeated.get(), 'a', "(ia{sv})"), 0);
  while (sd_bus_message_skip(repeated.get(), "(ia{sv})") > 0) ++entries;
  EXPECT_EQ(entries, 1);

  // 700,000 ids of four bytes are 2.8 MB of request. Repeats are not merged to make it acceptable:
  // the length of the list alone gets it refused.
  EXPECT_EQ(test::errorName(groupProperties(std::vector<std::int32_t>(700'000, start.id))),
            "org.freedesktop.DBus.Error.LimitsExceeded");

  // Thousands of clicks in one group run none of them.
  BusMessage clicks = tray.call(kPath, kInterface, "EventGroup", [&](sd_bus_message* m) {
    // Every one of these clicks would be valid alone, so an empty `chosen` afterwards shows that
    // the group was refused before its first event ran, not partway through.
    int r = sd_bus_message_open_container(m, 'a', "(isvu)");
    for (int i = 0; i < 2000 && r >= 0; ++i)
      r = sd_bus_message_append(m, "(isvu)", start.id, "clicked", "s", "", 0u);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
  });
  EXPECT_EQ(test::errorName(clicks), "org.freedesktop.DBus.Error.LimitsExceeded");
  EXPECT_TRUE(chosen.empty());
  // The menu still answers.
  EXPECT_EQ(find({"開始"}).id, start.id);
}

TEST_F(DbusMenuTest, PropertyNameListsAreCappedAndAnsweredLikeShortOnes) {
  // The longest list of names the menu accepts. The test asks with exactly this many and with one
  // more, so it has to change together with the menu's own limit.
  constexpr std::size_t kCap = 1024;
  const HostItem start = find({"開始"});
  const HostItem display = find({"画面も"});
  auto groupProperties = [&](const std::vector<std::string>& names) {
    return tray.call(kPath, kInterface, "GetGroupProperties", [&](sd_bus_message* m) {
      const std::int32_t ids[] = {start.id, display.id};
      int r = sd_bus_message_append_array(m, 'i', ids, sizeof ids);
      if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
      for (const std::string& n : names)
        if (r >= 0) r = sd_bus_message_append(m, "s", n.c_str());
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    });
  };
  // Every row with its properties, as the host reads the reply.
  auto rows = [](const BusMessage& reply) {
    std::vector<HostItem> out;
    EXPECT_GE(sd_bus_message_enter_container(reply.get(), 'a', "(ia{sv})"), 0);
    // Reads rows in the order of the reply, so comparing two results also compares their order.
    while (sd_bus_message_enter_container(reply.get(), 'r', "ia{sv}") > 0) {
      HostItem row;
      EXPECT_GE(sd_bus_message_read(reply.get(), "i", &row.id), 0);
      EXPECT_GE(test::TrayHost::readProperties(reply.get(), row.properties), 0);
      EXPECT_GE(sd_bus_message_exit_container(reply.get()), 0);
      out.push_back(std::move(row));
    }
    return out;
  };
  // `names` repeated, with names no row carries between them, up to `size`.
  auto padded = [](const std::vector<std::string>& names, std::size_t size) {
    // Every third name is unknown: {"label", "toggle-state"} gives label, toggle-state,
    // x-unknown-2, toggle-state, label, x-unknown-5. The list used must not have a length
    // divisible by three, or its third name would fall on the unknown places each time and never
    // be asked for. Two and ten names, as used here, all get their turn.
    std::vector<std::string> out;
    for (std::size_t i = 0; out.size() < size; ++i)
      out.push_back(i % 3 == 2 ? "x-unknown-" + std::to_string(i) : names[i % names.size()]);
    return out;
  };

  const std::vector<std::string> some = {"label", "toggle-state"};
  const std::optional<HostItem> shortLayout = layout(0, -1, some);
  ASSERT_TRUE(shortLayout);
  // Asking for a property does not force it: 開始 has no toggle, so "toggle-state" is simply
  // missing.
  EXPECT_EQ(names(shortLayout->child("開始")), (std::set<std::string>{"label"}));
  // Compares whole trees, so neither repeats nor unknown names may add, drop or reorder anything.
  EXPECT_EQ(layout(0, -1, padded(some, kCap)), shortLayout);
  BusMessage shortGroup = groupProperties(some);
  ASSERT_EQ(test::errorName(shortGroup), "");
  const std::vector<HostItem> shortRows = rows(shortGroup);
  ASSERT_EQ(shortRows.size(), 2u);
  // Guards the comparison that follows: the second row really carries the property that the
  // padding repeats.
  EXPECT_TRUE(shortRows[1].has("toggle-state"));
  BusMessage longGroup = groupProperties(padded(some, kCap));
  ASSERT_EQ(test::errorName(longGroup), "");
  EXPECT_EQ(rows(longGroup), shortRows);

  // An empty list means every property; so does a list of all of them.
  const std::vector<std::string> all = {
      "type",        "label",        "enabled",  "visible",          "icon-name",
      "toggle-type", "toggle-state", "shortcut", "children-display", "disposition"};
  const std::optional<HostItem> full = layout();
  ASSERT_TRUE(full);
  // Shows that the full layout has content before others are compared with it.
  EXPECT_EQ(full->child("開始").label(), "開始");
  EXPECT_EQ(layout(0, -1, all), full);
  EXPECT_EQ(layout(0, -1, padded(all, kCap)), full);
  BusMessage emptyGroup = groupProperties({});
  BusMessage allGroup = groupProperties(padded(all, kCap));
  ASSERT_EQ(test::errorName(emptyGroup), "");
  ASSERT_EQ(test::errorName(allGroup), "");
  EXPECT_EQ(rows(allGroup), rows(emptyGroup));

  // One name more than the cap, or a million: refused whole, and at once.
  for (const std::size_t size : {kCap + 1, std::size_t{1'000'000}}) {
    const std::vector<std::string> many = padded(some, size);
    // The call fails as a whole; the list is not cut to the first 1024 names and answered.
    EXPECT_EQ(test::errorName(getLayout(0, -1, many)), "org.freedesktop.DBus.Error.LimitsExceeded")
        << size;
    EXPECT_EQ(test::errorName(groupProperties(many)), "org.freedesktop.DBus.Error.LimitsExceeded")
        << size;
  }
  // The menu still answers.
  EXPECT_EQ(layout(0, -1, some), shortLayout);
}

// ---------------------------------------------------------------------------
// Rebuilding and telling the host.

TEST_F(DbusMenuTest, NothingIsBuiltBeforeAHostAsks) {
  // Without an earlier GetLayout there is no reading to compare with, so a refresh neither builds
  // nor signals.
  menu->refresh();
  tray.sync();
  EXPECT_EQ(freshReads + lastReads, 0);
  EXPECT_TRUE(tray.signals().empty());
}

TEST_F(DbusMenuTest, AboutToShowReadsTheStateAfresh) {
  std::uint32_t before = 0;
  const HostItem first = layout(0, -1, {}, &before).value_or(HostItem{});
  // The state is read afresh, as the counter shows, but it equals what the host already has, so no
  // update is needed and no signal follows.
  EXPECT_EQ(aboutToShow(0), false);
  EXPECT_EQ(freshReads, 1);
  tray.sync();
  EXPECT_TRUE(tray.signals().empty());

  // A session began since: the host must fetch the menu again.
  state.session = Session{at(9, 50), at(10, 50), 60};
  state.look = Look::system;
  // True only because the fresh reading differs from the last one; the reply and the signal both
  // report the change.
  EXPECT_EQ(aboutToShow(0), true);
  EXPECT_EQ(freshReads, 2);
  tray.sync();
  ASSERT_EQ(tray.count("LayoutUpdated"), 1);
  std::uint32_t after = 0;
  const HostItem second = layout(0, -1, {}, &after).value_or(HostItem{});
  // The signal names the very revision that the next GetLayout reports, so the host can match the
  // two.
  EXPECT_EQ(tray.signals().front().revision, after);
  EXPECT_GT(after, before);
  // The id belongs to the row and not to its label: 開始 has turned into 停止 and keeps its id.
  EXPECT_EQ(second.child("停止").id, first.child("開始").id);
  EXPECT_EQ(second.child("延長").childLabels(), (std::vector<std::string>{"15分", "1時間"}));

  // A submenu opening takes the last reading.
  EXPECT_EQ(aboutToShow(second.child("設定").id), false);
  EXPECT_EQ(freshReads, 2);
  // An unknown id is an error here, while the group call below lists it instead.
  EXPECT_EQ(aboutToShow(99999), std::nullopt);

  BusMessage group = tray.call(kPath, kInterface, "AboutToShowGroup", [&](sd_bus_message* m) {
    const std::int32_t ids[] = {0, 99999};
    return sd_bus_message_append_array(m, 'i', ids, sizeof ids);
  });
  ASSERT_EQ(test::errorName(group), "");
  const void* data = nullptr;
  std::size_t size = 0;
  // The first array holds the ids that need an update and the second the ids not found; they have
  // to be read in that order.
  ASSERT_GE(sd_bus_message_read_array(group.get(), 'i', &data, &size), 0);
  EXPECT_EQ(size, 0u);  // nothing changed
  ASSERT_GE(sd_bus_message_read_array(group.get(), 'i', &data, &size), 0);
  ASSERT_EQ(size, sizeof(std::int32_t));
  EXPECT_EQ(*static_cast<const std::int32_t*>(data), 99999);
  // The root in the group counts as an opening, so it caused the third fresh reading.
  EXPECT_EQ(freshReads, 3);
}

// A host that tells of the opening by the root's "opened" event alone gets
// a fresh reading too; a submenu's opening or the root's closing reads none.
TEST_F(DbusMenuTest, TheRootsOpenedEventReadsTheStateAfresh) {
  const HostItem first = layout(0, -1, {}).value_or(HostItem{});
  // A plain GetLayout asks for the last reading, so the counter starts from zero for the events
  // below.
  ASSERT_EQ(freshReads, 0);
  EXPECT_EQ(test::errorName(event(first.child("設定").id, "opened")), "");
  EXPECT_EQ(test::errorName(event(0, "closed")), "");
  EXPECT_EQ(freshReads, 0);

  state.session = Session{at(9, 50), at(10, 50), 60};
  state.look = Look::system;
  EXPECT_EQ(test::errorName(event(0, "opened")), "");
  EXPECT_EQ(freshReads, 1);
  tray.sync();
  // This event's reply carries no needUpdate answer, so the signal is how the host learns that the
  // menu changed.
  EXPECT_EQ(tray.count("LayoutUpdated"), 1);
  EXPECT_EQ(layout(0, -1, {}).value_or(HostItem{}).child("停止").id, first.child("開始").id);
}

TEST_F(DbusMenuTest, RefreshAnnouncesOnlyWhatChanged) {
  std::uint32_t revision = 0;
  const HostItem before = layout(0, -1, {}, &revision).value_or(HostItem{});

  menu->refresh();
  tray.sync();
  EXPECT_TRUE(tray.signals().empty()) << "nothing changed";

  // A mark: the properties of one row, the layout stays.
  state.display = true;
  menu->refresh();
  tray.sync();
  // The change travels as a property update alone, without a LayoutUpdated beside it.
  ASSERT_EQ(tray.signals().size(), 1u);
  // Refers into the recorded list, so it is used before the next refresh can add to that list.
  const test::Signal& marked = tray.signals().back();
  EXPECT_EQ(marked.member, "ItemsPropertiesUpdated");
  EXPECT_EQ(marked.updated,
            (decltype(marked.updated){{before.child("画面も").id, {"toggle-state"}}}));
  // Only a change of the layout raises the revision.
  EXPECT_EQ(menu->revision(), revision);

  // A shortcut that goes away is sent as its default.
  state.hotkey = false;
  menu->refresh();
  tray.sync();
  ASSERT_EQ(tray.signals().size(), 2u);
  const auto& updated = tray.signals().back().updated;
  // Turning the shortcut off may touch other rows too, so the start row is searched for and not
  // expected at a fixed place.
  const auto start = std::find_if(updated.begin(), updated.end(), [&](const auto& u) {
    return u.first == before.child("開始").id;
  });
  ASSERT_NE(start, updated.end());
  // A property falling back to its default has no value to send; its name is what tells the host
  // to drop the old one.
  EXPECT_EQ(start->second, (std::vector<std::string>{"shortcut"}));
  EXPECT_FALSE(find({"開始"}).has("shortcut"));

  // Rows that come and go: a new layout, and the rows that stay keep their ids.
  state.rivals.clear();
  menu->refresh();
  tray.sync();
  ASSERT_EQ(tray.count("LayoutUpdated"), 1);
  // All rows that went away together make a single step of the revision.
  EXPECT_EQ(tray.signals().back().revision, revision + 1);
  const HostItem after = root();
  // A host may hold on to ids between layouts, so rows on both sides of the removed ones must keep
  // theirs.
  for (const char* label : {"眠れる", "開始", "時間", "画面も", "設定", "記録", "閉じる"})
    EXPECT_EQ(after.child(label).id, before.child(label).id) << label;
  // The same holds one level down, inside a submenu.
  EXPECT_EQ(after.child("設定").child("電池で停止").id,
            before.child("設定").child("電池で停止").id);
}

}  // namespace
}  // namespace kr
