// The control flags: how their values read, which combinations are refused,
// and what the control interface accepts before anything changes.

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/control.h"
#include "app/control_command.h"
#include "app/modes.h"

namespace kr {
namespace {

using Action = ControlCommand::Action;

// One text goes through both parsers, and std::nullopt in a column means that flag refuses it.
// "90m" fills both columns, "7:30" and "forever" fill only the start column, and "0" fills
// neither.
struct ValueCase {
  const char* text;
  std::optional<ControlCommand> start;  // as the value of --start
  std::optional<std::int64_t> length;   // as the value of --extend
};

// Fields not named here keep their defaults. Designated initialisers must follow the order in
// which ControlCommand declares its fields, so reordering them there breaks these helpers. Nothing
// is checked here: the helper builds what the parser is expected to return.
ControlCommand minutes(std::int64_t m) { return {.action = Action::start, .minutes = m}; }
// Hour 0 is a real value, not a missing one: "0:00" is expected as at(0, 0). Action::startAt is
// what tells a clock time from a length.
ControlCommand at(int h, int m) { return {.action = Action::startAt, .hour = h, .minute = m}; }
const ControlCommand kForever{.action = Action::startForever};

class Values : public testing::TestWithParam<ValueCase> {};

// Each table row runs as a test of its own. Both checks are EXPECT, so a wrong start value does
// not hide a wrong length for the same text.
TEST_P(Values, ReadAsLengthsClockTimesOrNothing) {
  const ValueCase& c = GetParam();
  // The quotes in the message make an empty text, or blanks at either end, visible when a row
  // fails.
  EXPECT_EQ(parseStartValue(c.text), c.start) << '"' << c.text << '"';
  EXPECT_EQ(parseLength(c.text), c.length) << '"' << c.text << '"';
}

// The table also spells this bound out as the literal 52560000 (876000 hours of 60 minutes), so
// changing kMaxControlMinutes means changing the rows around it too. "876001h" is 52560060
// minutes, the first whole hour past the bound.
constexpr std::int64_t kMax = kMaxControlMinutes;

// A bare number counts minutes, and the minutes after an hour may pass 59: "1h90m" is 60 + 90 =
// 150. After an hour part the unit is required, so "1h30" is refused, as is the reversed "30m1h".
// Clock times take one or two digits for the hour but exactly two for the minute, hence "7:5" and
// "7:305" fail. The two longest numbers test overflow: 9223372036854775807 is the largest
// std::int64_t, and the twenty nines do not fit in 64 bits at all.
INSTANTIATE_TEST_SUITE_P(
    Table, Values,
    testing::Values(
        // lengths
        ValueCase{"90m", minutes(90), 90}, ValueCase{"2h", minutes(120), 120},
        ValueCase{"1h30m", minutes(90), 90}, ValueCase{"45", minutes(45), 45},
        ValueCase{"1", minutes(1), 1}, ValueCase{"007", minutes(7), 7},
        ValueCase{"1h90m", minutes(150), 150}, ValueCase{"2H", minutes(120), 120},
        ValueCase{"90M", minutes(90), 90}, ValueCase{"1H30M", minutes(90), 90},
        // zero, negative, signs, fractions
        ValueCase{"0", std::nullopt, std::nullopt}, ValueCase{"0m", std::nullopt, std::nullopt},
        ValueCase{"0h0m", std::nullopt, std::nullopt}, ValueCase{"-5", std::nullopt, std::nullopt},
        ValueCase{"+5", std::nullopt, std::nullopt}, ValueCase{"1.5h", std::nullopt, std::nullopt},
        // overflow and the upper bound
        ValueCase{"52560000", minutes(kMax), kMax},
        ValueCase{"52560001", std::nullopt, std::nullopt},
        ValueCase{"876001h", std::nullopt, std::nullopt},
        ValueCase{"99999999999999999999", std::nullopt, std::nullopt},
        ValueCase{"9223372036854775807m", std::nullopt, std::nullopt},
        // malformed lengths
        ValueCase{"", std::nullopt, std::nullopt}, ValueCase{"m", std::nullopt, std::nullopt},
        ValueCase{"h30m", std::nullopt, std::nullopt},
        ValueCase{"30m1h", std::nullopt, std::nullopt},
        ValueCase{"1h30", std::nullopt, std::nullopt}, ValueCase{"90s", std::nullopt, std::nullopt},
        ValueCase{"banana", std::nullopt, std::nullopt},
        // spaces
        ValueCase{" 90m", std::nullopt, std::nullopt},
        ValueCase{"90m ", std::nullopt, std::nullopt},
        ValueCase{"1h 30m", std::nullopt, std::nullopt},
        ValueCase{"7: 30", std::nullopt, std::nullopt},
        // clock times (never lengths)
        ValueCase{"7:30", at(7, 30), std::nullopt}, ValueCase{"07:30", at(7, 30), std::nullopt},
        ValueCase{"0:00", at(0, 0), std::nullopt}, ValueCase{"23:59", at(23, 59), std::nullopt},
        ValueCase{"24:00", std::nullopt, std::nullopt},
        ValueCase{"25:00", std::nullopt, std::nullopt},
        ValueCase{"7:60", std::nullopt, std::nullopt}, ValueCase{"7:5", std::nullopt, std::nullopt},
        ValueCase{"123:00", std::nullopt, std::nullopt},
        ValueCase{":30", std::nullopt, std::nullopt},
        ValueCase{"7:305", std::nullopt, std::nullopt},
        ValueCase{"-1:00", std::nullopt, std::nullopt},
        // without end
        ValueCase{"forever", kForever, std::nullopt}, ValueCase{"FOREVER", kForever, std::nullopt},
        ValueCase{"forevermore", std::nullopt, std::nullopt}));

struct ArgsCase {
  // Printed when the row fails, so it should tell the row apart from its neighbours.
  const char* what;
  std::vector<std::string> args;  // without the program path
  ModeChoice expected;
};

class Commands : public testing::TestWithParam<ArgsCase> {};

TEST_P(Commands, ChooseOneCommandOrExplainTheFlag) {
  const ArgsCase& c = GetParam();
  // chooseMode gets the program name first, as in argv. A row of {"--stop"} is therefore passed as
  // {"kavunaruro", "--stop"}.
  std::vector<std::string> args = {"kavunaruro"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  // The whole ModeChoice is compared, so a row fixes the text, the control command and the words
  // to run as well as the mode.
  EXPECT_EQ(chooseMode(args), c.expected) << c.what;
}

// These three helpers fill ModeChoice by position: mode, text, control command, words to run. A
// new member in the middle would shift them and the rows that spell out a ModeChoice.
ModeChoice command(ControlCommand c) { return {ModeChoice::Mode::control, {}, c}; }
// The flag is the one to be explained, which need not be the first one given: {"--start",
// "--stop"} expects "--stop", the second action.
ModeChoice usage(const char* flag) { return {ModeChoice::Mode::usage, flag, {}}; }
// Expects the words after "--" unchanged and without that "--" itself. A later "--" belongs to the
// command, as in the row that runs sh.
ModeChoice run(std::vector<std::string> command) {
  return {ModeChoice::Mode::run, {}, {}, std::move(command)};
}
using Mode = ModeChoice::Mode;

// Several rows fix precedence. An unknown argument beats help, help beats version, and version
// beats a control flag even when that flag's value is bad. Among control errors the earlier one is
// reported: {"--start", "banana", "--", "make"} blames "--start", not "--". Values differ by flag:
// --while needs one, so it takes a following "--stop" and refuses it, whereas --start may stand
// alone and leaves "--stop" to be read as a second action. "-5" after --start is still read as its
// value and refused.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    testing::Values(
        ArgsCase{"start with a length", {"--start", "90m"}, command(minutes(90))},
        ArgsCase{"start with a clock time", {"--start", "7:30"}, command(at(7, 30))},
        ArgsCase{"start without value", {"--start"}, command({.action = Action::startDefault})},
        ArgsCase{"start forever", {"--start", "forever"}, command(kForever)},
        ArgsCase{"stop", {"--stop"}, command({.action = Action::stop})},
        ArgsCase{"toggle", {"--toggle"}, command({.action = Action::toggle})},
        ArgsCase{"extend", {"--extend", "15"}, command({.action = Action::extend, .minutes = 15})},
        ArgsCase{"status", {"--status"}, command({.action = Action::status})},
        ArgsCase{"status as JSON",
                 {"--json", "--status"},
                 command({.action = Action::status, .json = true})},
        ArgsCase{"others", {"--others"}, command({.action = Action::others})},
        ArgsCase{"others as JSON",
                 {"--others", "--json"},
                 command({.action = Action::others, .json = true})},
        ArgsCase{"others takes no value", {"--others", "all"}, usage("--others")},
        ArgsCase{"others and status together", {"--others", "--status"}, usage("--status")},
        ArgsCase{"bad start value", {"--start", "banana"}, usage("--start")},
        ArgsCase{"start past a day", {"--start", "25:00"}, usage("--start")},
        ArgsCase{"negative start", {"--start", "-5"}, usage("--start")},
        ArgsCase{"empty start value", {"--start", ""}, usage("--start")},
        ArgsCase{"extend by nothing", {"--extend", "0"}, usage("--extend")},
        ArgsCase{"extend without value", {"--extend"}, usage("--extend")},
        ArgsCase{"extend to a clock time", {"--extend", "7:30"}, usage("--extend")},
        ArgsCase{"extend forever", {"--extend", "forever"}, usage("--extend")},
        ArgsCase{"two actions", {"--start", "--stop"}, usage("--stop")},
        ArgsCase{"stop with a value", {"--stop", "now"}, usage("--stop")},
        ArgsCase{"JSON without status", {"--json"}, usage("--json")},
        ArgsCase{"JSON with another action", {"--toggle", "--json"}, usage("--json")},
        ArgsCase{"a longer flag is not the flag", {"--stopped"}, {Mode::unknown, "--stopped", {}}},
        ArgsCase{"glued start value", {"--start=5"}, command(minutes(5))},
        ArgsCase{"glued clock time", {"--start=7:30"}, command(at(7, 30))},
        ArgsCase{"glued empty start value", {"--start="}, usage("--start")},
        ArgsCase{"glued bad start value", {"--start=5x"}, usage("--start")},
        ArgsCase{"a glued value is no flag", {"--start=--stop"}, usage("--start")},
        ArgsCase{
            "glued extend", {"--extend=30m"}, command({.action = Action::extend, .minutes = 30})},
        ArgsCase{"glued value and one more", {"--start=5", "6"}, {Mode::unknown, "6", {}}},
        ArgsCase{"stop takes no glued value", {"--stop=x"}, usage("--stop")},
        ArgsCase{"status takes no glued value", {"--status=1"}, usage("--status")},
        ArgsCase{"JSON takes no glued value", {"--status", "--json=yes"}, usage("--json")},
        ArgsCase{
            "a glued value after one given apart", {"--stop", "--toggle=1"}, usage("--toggle")},
        ArgsCase{"an unknown flag after a control flag",
                 {"--status", "--jsno"},
                 {Mode::unknown, "--jsno", {}}},
        ArgsCase{
            "an unknown flag before one", {"--bogus", "--stop"}, {Mode::unknown, "--bogus", {}}},
        ArgsCase{"a second word after a start value",
                 {"--start", "5", "now"},
                 {Mode::unknown, "now", {}}},
        ArgsCase{"a word after extend's value", {"--extend", "5", "10"}, {Mode::unknown, "10", {}}},
        ArgsCase{"short help wins over control", {"--stop", "-h"}, {Mode::help, {}, {}}},
        ArgsCase{"an unknown argument beats help", {"-h", "--hlep"}, {Mode::unknown, "--hlep", {}}},
        ArgsCase{"help wins over control", {"--stop", "--help"}, {Mode::help, {}, {}}},
        ArgsCase{"version wins over control",
                 {"--start", "banana", "--version"},
                 {Mode::version, {}, {}}},
        ArgsCase{"help wins over version", {"--version", "--help"}, {Mode::help, {}, {}}},
        ArgsCase{"selftest wins over everything",
                 {"--help", "--stop", "--selftest"},
                 {Mode::selftest, {}, {}}},
        ArgsCase{"icons win over control", {"--toggle", "--icons", "/d"}, {Mode::icons, "/d", {}}},
        // --while PID
        ArgsCase{"while", {"--while", "42"}, command({.action = Action::whileProcess, .pid = 42})},
        ArgsCase{"while with the value glued on",
                 {"--while=42"},
                 command({.action = Action::whileProcess, .pid = 42})},
        ArgsCase{"while the largest id",
                 {"--while", "2147483647"},
                 command({.action = Action::whileProcess, .pid = 2147483647})},
        ArgsCase{"while without value", {"--while"}, usage("--while")},
        ArgsCase{"while zero", {"--while", "0"}, usage("--while")},
        ArgsCase{"while a word", {"--while", "banana"}, usage("--while")},
        ArgsCase{"while negative", {"--while", "-5"}, usage("--while")},
        ArgsCase{"while with a sign", {"--while", "+5"}, usage("--while")},
        ArgsCase{"while past the largest id", {"--while", "2147483648"}, usage("--while")},
        ArgsCase{"while far past it", {"--while", "99999999999999999999"}, usage("--while")},
        ArgsCase{"while empty", {"--while", ""}, usage("--while")},
        ArgsCase{"while with a unit", {"--while", "12m"}, usage("--while")},
        ArgsCase{"while two values", {"--while", "1", "2"}, {Mode::unknown, "2", {}}},
        ArgsCase{"while and another action", {"--while", "1", "--stop"}, usage("--stop")},
        ArgsCase{"while takes the next argument", {"--while", "--stop"}, usage("--while")},
        // -- COMMAND
        ArgsCase{"a command", {"--", "make", "-j2"}, run({"make", "-j2"})},
        ArgsCase{"a command's flags are its own",
                 {"--", "sh", "--selftest", "--icons", "--stop", "--"},
                 run({"sh", "--selftest", "--icons", "--stop", "--"})},
        ArgsCase{"a command named like a flag", {"--", "--help"}, run({"--help"})},
        ArgsCase{"no command", {"--"}, usage("--")},
        ArgsCase{"a control flag before the command", {"--stop", "--", "make"}, usage("--")},
        ArgsCase{"an unknown argument before the command",
                 {"--bogus", "--", "make"},
                 {Mode::unknown, "--bogus", {}}},
        ArgsCase{"while before the command", {"--while", "5", "--", "make"}, usage("--")},
        ArgsCase{"a bad control value before the command",
                 {"--start", "banana", "--", "make"},
                 usage("--start")},
        ArgsCase{"help before the command", {"--help", "--", "make"}, {Mode::help, {}, {}}},
        ArgsCase{
            "selftest before the command", {"--selftest", "--", "x"}, {Mode::selftest, {}, {}}},
        ArgsCase{"an empty command name is still a command", {"--", ""}, run({""})}));

TEST(UsageLine, ExplainsEachControlFlagOnOneLine) {
  // The loop variable is a std::string, not a const char*, because the check below joins it to a
  // literal with +.
  for (const std::string flag : {"--start", "--extend", "--stop", "--toggle", "--status", "--json",
                                 "--while", "--others", "--"}) {
    const std::string line = usageLine(flag);
    // rfind with position 0 can match only at the very start, so this is a prefix test: the line
    // has to open with the program name and the flag.
    EXPECT_EQ(line.rfind("kavunaruro: " + flag, 0), 0u) << line;
    // This also rules out a newline at the end, so whoever prints the line has to add one.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  const std::string help = helpText();
  // These are plain substring searches. "--icons" is not found inside "--menu-icons", which has a
  // single dash before "icons", so each needs its own mention. A bare "--" would match any long
  // flag, hence "-- COMMAND".
  for (const char* flag :
       {"--start", "--stop", "--toggle", "--extend", "--status", "--json", "--selftest", "--icons",
        "--menu-icons", "--help", "--version", "--while PID", "--others", "-- COMMAND"})
    EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

// Records what reaches the application.
class RecordingControl : public Control {
 public:
  // What state() answers. The do methods below leave it alone, so a test that needs a running
  // session with an end has to set current.end itself.
  ControlState current;
  // One entry for each do method reached, in call order. A request refused by the public methods
  // of Control leaves no entry.
  std::vector<std::string> calls;

  ControlState state() override { return current; }

 protected:
  // std::nullopt stands for a session without end. That is how start(0) arrives, and it is
  // recorded as "start forever".
  void doStart(std::optional<std::int64_t> m) override {
    calls.push_back(m ? "start " + std::to_string(*m) : "start forever");
  }
  void doStartDefault() override { calls.push_back("start default"); }
  // std::to_string writes a floating-point value with six decimals, so 1'800'000'060 is recorded
  // as "until 1800000060.000000".
  void doStartUntil(Instant end) override { calls.push_back("until " + std::to_string(end)); }
  void doStop() override { calls.push_back("stop"); }
  void doToggle() override { calls.push_back("toggle"); }
  void doExtend(std::int64_t m) override { calls.push_back("extend " + std::to_string(m)); }
  void doSetDisplay(bool on) override { calls.push_back(on ? "display on" : "display off"); }
};

TEST(Control, RefusesNumbersOutOfRangeAndChangesNothing) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  RecordingControl c;
  // Without an end, extend could answer noEnd. Setting one leaves the bad number as the reason for
  // refusing.
  c.current.end = 1'800'003'600;  // a session with an end runs
  // The values are doubles, so fractions, NaN and infinities can arrive. NaN compares false with
  // everything, and converting 1e300 to std::int64_t is undefined behaviour, so the checks have to
  // come before any conversion. The last value is the first whole number past the limit.
  for (const double bad :
       {-1.0, -0.5, nan, inf, -inf, 1.5, 1e300, static_cast<double>(kMaxControlMinutes) + 1}) {
    EXPECT_EQ(c.start(bad), ControlResult::invalid) << bad;
    EXPECT_EQ(c.extend(bad), ControlResult::invalid) << bad;
  }
  // Zero is kept out of the shared list because the two calls differ: start(0) means without end,
  // while extend(0) is refused.
  EXPECT_EQ(c.extend(0), ControlResult::invalid);
  const Instant now = 1'800'000'000;
  // An end equal to now is refused as well as one before it. now + 2e11 lies about 3.3 billion
  // minutes ahead, far beyond kMaxControlMinutes.
  for (const double bad : {now, now - 1, -1.0, nan, inf, -inf, now + 2e11})
    EXPECT_EQ(c.startUntil(bad, now), ControlResult::invalid) << bad;
  EXPECT_TRUE(c.calls.empty());
}

TEST(Control, PassesCheckedValuesOn) {
  RecordingControl c;
  // No end is set yet, so even a good number is refused, and the answer is noEnd rather than
  // invalid.
  EXPECT_EQ(c.extend(15), ControlResult::noEnd) << "no session with an end";
  EXPECT_EQ(c.start(0), ControlResult::ok);
  EXPECT_EQ(c.start(90), ControlResult::ok);
  EXPECT_EQ(c.startDefault(), ControlResult::ok);
  EXPECT_EQ(c.startUntil(1'800'000'060, 1'800'000'000), ControlResult::ok);
  // The startUntil call above was only recorded, so the end has to be set by hand before extend
  // can succeed.
  c.current.end = 1'800'000'060;
  EXPECT_EQ(c.extend(15), ControlResult::ok);
  EXPECT_EQ(c.stop(), ControlResult::ok);
  EXPECT_EQ(c.toggle(), ControlResult::ok);
  EXPECT_EQ(c.setDisplay(false), ControlResult::ok);
  // Nine calls leave eight entries, because the first extend was refused before it reached
  // doExtend.
  const std::vector<std::string> expected = {
      "start forever", "start 90", "start default", "until 1800000060.000000",
      "extend 15",     "stop",     "toggle",        "display off"};
  EXPECT_EQ(c.calls, expected);
}

TEST(ControlJson, OneObjectWithThePropertiesEscaped) {
  ControlState s{Look::display, false, "起きている　残り\"1:05\"\\\n", 1800003600.5, true, ""};
  EXPECT_EQ(controlJson(s),
            "{\"Look\":\"display\",\"Failed\":false,\"Text\":\"起きている　残り\\\"1:05\\\"\\\\"
            "\\u000a\",\"End\":1800003600.5,\"Display\":true,\"Automatic\":\"\"}");
  // A session without end has End 0, written as a bare 0 with no decimals.
  s = {Look::asleep, true, "眠れる", 0, false, ""};
  EXPECT_EQ(controlJson(s),
            "{\"Look\":\"asleep\",\"Failed\":true,\"Text\":\"眠れる\",\"End\":0,"
            "\"Display\":false,\"Automatic\":\"\"}");
  // The quotes around the name have to be escaped in both Text and Automatic, since each is a JSON
  // string of its own.
  s = {Look::system, false, "起きている（自動：\"a\"）", 0, false, "\"a\""};
  EXPECT_EQ(controlJson(s),
            "{\"Look\":\"system\",\"Failed\":false,\"Text\":\"起きている（自動：\\\"a\\\"）\","
            "\"End\":0,\"Display\":false,\"Automatic\":\"\\\"a\\\"\"}");
}

TEST(HoldReason, IsShortPrintableTextThatKeepsItsDirection) {
  struct Case {
    // A std::string rather than a const char*, because one row holds a NUL byte that would
    // otherwise end the text early.
    std::string why;
    bool valid;
  };
  const std::string forty(40, 'x');
  // The limit is 40 characters: 39 x's and あ make 42 bytes but pass, while 41 x's fail. The NUL
  // row passes its length of 4 so that the NUL is part of the string. When adding rows, note that
  // a \x escape swallows every hex digit after it, so text starting with 0-9 or a-f needs a
  // separate literal.
  const Case cases[] = {
      {"make", true},
      {"動画の書き出し", true},
      {forty, true},
      {std::string(39, 'x') + "あ", true},  // characters, not bytes
      {"a b", true},
      {"", false},
      {forty + "x", false},
      {"two\nlines", false},
      {"tab\there", false},
      {std::string("nul\0", 4), false},
      {"del\x7f", false},
      {"c1\xc2\x85", false},                       // U+0085, a C1 control
      {"left\xe2\x80\x8emark", false},             // U+200E
      {"right\xe2\x80\x8fmark", false},            // U+200F
      {"\xe2\x80\xaeoverride", false},             // U+202E
      {"\xe2\x81\xa6isolate\xe2\x81\xa9", false},  // U+2066 … U+2069
      {"\xd8\x9c", false},                         // U+061C, the Arabic letter mark
      {"bad\xff", false},
      {"cut\xe3\x81", false},
      {"\xc0\xaf", false},                        // overlong
      {"\xed\xa0\x80", false},                    // a surrogate
      {"line\xe2\x80\xa8separator", false},       // U+2028
      {"paragraph\xe2\x80\xa9separator", false},  // U+2029
      {"\xcc\x81", false},                        // U+0301 alone: it joins the text before
      {"\xcc\x81x", false},                       // ... also first of more
      {"e\xcc\x81", true},                        // on a letter of its own it is fine
      {"\xe3\x82\x99", false},                    // U+3099, a combining voiced mark
      {"\xef\xbb\xbf", false},                    // a lone byte-order mark
      {"bom\xef\xbb\xbf", false},
      {"   ", false},                       // blanks alone show nothing
      {"\xe3\x80\x80\xe3\x80\x80", false},  // U+3000 twice
      {"\xe2\x80\x8b", false},              // a zero-width space
      {" x ", true},
  };
  for (const Case& c : cases) {
    // Names the row's text in a failure message, which would otherwise show only the mismatch for
    // c.why.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(validHoldReason(c.why), c.valid);
  }
}

}  // namespace
}  // namespace kr
