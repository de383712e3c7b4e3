/*
 * Turns a command line into one ModeChoice, and builds the help text and one-line error messages
 * to go with it. chooseMode first cuts the arguments at "--", then has readArguments split the
 * options into a list and tests that list for one mode after another; the first match returns, so
 * the order of the tests is the precedence. Control flags are left to chooseControl, and the tray
 * application is what remains when nothing matched. A usage or unknown result carries in
 * `argument` the text that usageLine or unknownArgumentLine takes. The functions share no state
 * and only return values, so printing and exit codes are up to the caller.
 */
#include "app/modes.h"

#include <algorithm>
#include <string_view>

#include "app/arguments.h"

namespace kr {

namespace {

// These spellings serve twice: chooseMode matches them and also returns some as the culprit of a
// usage result, which usageLine compares as whole text. A changed spelling must therefore match
// the literals in usageLine and helpText too.
constexpr std::string_view kSelftest = "--selftest";
constexpr std::string_view kIcons = "--icons";
constexpr std::string_view kMenuIcons = "--menu-icons";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";
constexpr std::string_view kEndOfOptions = "--";
constexpr std::string_view kSchedule = "--schedule";

}  // namespace

ModeChoice chooseMode(const std::vector<std::string>& args) {
  using Mode = ModeChoice::Mode;
  // The program path is not an argument.
  const auto first = args.empty() ? args.end() : args.begin() + 1;
  // Only the first "--" cuts. A later one belongs to the command: after the program path, "-- ls
  // -- x" runs {"ls", "--", "x"}.
  const auto cut = std::find(first, args.end(), kEndOfOptions);
  if (cut != args.end()) {
    // Only what comes before "--" is ours; the command's own arguments may
    // look like our flags.
    const std::vector<std::string> options(args.begin(), cut);
    // The copy keeps the program path in front, as chooseMode expects, and holds no "--", so this
    // call cannot recurse again.
    ModeChoice choice = chooseMode(options);
    if (choice.mode == Mode::control || (choice.mode == Mode::application && cut + 1 == args.end()))
      return {Mode::usage, std::string(kEndOfOptions), {}};
    // Only a plain application result becomes a run; the test above has made sure that at least
    // one word follows, so `run` is not empty here. Any other mode stands and the command is
    // dropped: "--version -- ls" shows the version and does not start ls.
    if (choice.mode == Mode::application) choice = {Mode::run, {}, {}, {cut + 1, args.end()}};
    return choice;
  }
  const Arguments read = readArguments(args);
  // Faults return before any mode is looked for, so a valid flag has no effect beside a bad
  // argument.
  switch (read.fault) {
    case Arguments::Fault::none: break;
    case Arguments::Fault::unknown: return {Mode::unknown, read.culprit, {}};
    case Arguments::Fault::valueNotTaken: return {Mode::usage, read.culprit, {}};
  }
  const std::vector<Argument>& list = read.list;
  // Equal text is not enough: flagOf must also take the element for a flag, which keeps a mere
  // value from selecting a mode.
  const auto find = [&](std::string_view flag) {
    return std::find_if(list.begin(), list.end(),
                        [&](const Argument& a) { return a.text == flag && flagOf(a).has_value(); });
  };

  if (find(kSelftest) != list.end()) return {Mode::selftest, {}, {}};

  // The first flag found settles the result, good or bad. With the list "--menu-icons", "out",
  // "--icons", the answer is a usage error for "--icons", and "out" is not used.
  for (const auto& [flag, mode] :
       {std::pair{kIcons, Mode::icons}, std::pair{kMenuIcons, Mode::menuIcons}}) {
    const auto at = find(flag);
    if (at == list.end()) continue;
    const auto directory = at + 1;
    // An empty directory would put the files at the root of the file system
    // ("" + "/" + name), which is never what was meant.
    if (directory == list.end() || directory->text.empty())
      return {Mode::usage, std::string(flag), {}};
    return {mode, directory->text, {}};
  }
  if (find(kHelp) != list.end()) return {Mode::help, {}, {}};
  if (find(kVersion) != list.end()) return {Mode::version, {}, {}};
  if (const auto at = find(kSchedule); at != list.end()) {
    // The list must be exactly the flag and its text. Testing the size alone would let a flag in
    // second place through, and back() would then return the flag itself as the schedule.
    if (list.size() != 2 || at != list.begin()) return {Mode::usage, std::string(kSchedule), {}};
    // The text goes on unparsed, "off" included; a malformed schedule is not noticed here.
    return {Mode::schedule, list.back().text, {}};
  }
  const ControlChoice control = chooseControl(list);
  switch (control.kind) {
    case ControlChoice::Kind::none: break;
    case ControlChoice::Kind::command: return {Mode::control, {}, control.command};
    case ControlChoice::Kind::usage: return {Mode::usage, control.flag, {}};
  }
  // This result also tells the "--" branch above that the options named no mode, which is its
  // condition for running the command.
  return {Mode::application, {}, {}};
}

// Expects the bare flag, without a joined value, since each test compares the whole string. A flag
// with no branch of its own, such as "--selftest", gets the last line. Unlike helpText, the result
// has no line break at its end.
std::string usageLine(const std::string& flag) {
  const std::string lead = "kavunaruro: " + flag;
  if (flag == "--start")
    return lead +
           " takes a length (90m, 2h, 1h30m, 45), a clock time (H:MM) or forever: "
           "kavunaruro --start [VALUE]";
  if (flag == "--extend")
    return lead + " takes a length (90m, 2h, 1h30m, 45): kavunaruro --extend LENGTH";
  if (flag == "--json") return lead + " goes with --status or --others: kavunaruro --status --json";
  if (flag == "--while") return lead + " takes a process id: kavunaruro --while PID";
  if (flag == kSchedule)
    return lead + " takes a schedule (mon-fri 09:00-18:00) or off, and no other option: " +
           "kavunaruro --schedule TEXT|off";
  if (flag == "--")
    return lead + " needs a command after it and no control flag before it: " +
           "kavunaruro -- COMMAND [ARG...]";
  if (flag == "--stop" || flag == "--toggle" || flag == "--status" || flag == "--others")
    return lead + " takes no value and no other action: kavunaruro " + flag;
  if (flag == kIcons || flag == kMenuIcons)
    return lead + " needs a directory: kavunaruro " + flag + " <directory>";
  return lead + " takes no value: kavunaruro " + flag;
}

std::string unknownArgumentLine(const std::string& argument) {
  // An empty argument would not show at all.
  const std::string shown = argument.empty() ? "\"\"" : argument;
  return "kavunaruro: unknown argument " + shown + " (see kavunaruro --help)";
}

// A new flag needs its entry here by hand, as nothing derives this text from the constants.
// Descriptions start after 21 characters; "-- COMMAND [ARG...]" with its indent fills all of them,
// so its description begins on the next line.
std::string helpText() {
  return "Usage: kavunaruro [OPTION]\n"
         "Keeps the computer awake on demand, from a tray icon.\n"
         "\n"
         "Without an option the tray application starts (one copy at a time).\n"
         "A value may also be joined to its option: --start=90m, --icons=DIR.\n"
         "\n"
         "Control of the running copy:\n"
         "  --start [VALUE]    start a session: a length (90m, 2h, 1h30m, or minutes),\n"
         "                     a clock time (H:MM, the next time the clock shows it)\n"
         "                     or forever; without VALUE, the default length\n"
         "  --stop             end the session\n"
         "  --toggle           stop a running session, else start one of the default length\n"
         "  --extend LENGTH    move the end of the running session on by LENGTH\n"
         "  --status [--json]  print what the application does now (as one JSON object)\n"
         "  --while PID        keep awake while the process PID runs\n"
         "  --others [--json]  list what other programs hold to keep the machine awake:\n"
         "                     kind, program, reason and service, tab-separated (or as\n"
         "                     a JSON array); asks the services, needs no running copy\n"
         "\n"
         "Keep awake on a schedule:\n"
         "  --schedule TEXT    keep awake in the windows of TEXT, one or more of\n"
         "                     DAYS START-END separated by ';': DAYS is daily, a day\n"
         "                     (mon ... sun), a range (mon-fri) or a comma list of\n"
         "                     these; START and END are H:MM (END up to 24:00, at or\n"
         "                     before START: the next day), as in mon-fri 09:00-18:00\n"
         "  --schedule off     stop keeping awake on the schedule; the text is kept\n"
         "\n"
         "Keep awake while a command runs:\n"
         "  -- COMMAND [ARG...]\n"
         "                     run COMMAND in the foreground and exit with its status;\n"
         "                     the running copy keeps the machine awake meanwhile, or,\n"
         "                     without one, this command asks the desktop itself\n"
         "\n"
         "Other modes:\n"
         "  --selftest         run the built-in checks; exit 0 when all pass\n"
         "  --icons DIR        write the application icon set as PNG files into DIR\n"
         "  --menu-icons DIR   write the three tray images as PNG files into DIR\n"
         "  -h, --help         show this help\n"
         "  --version          show the version\n"
         "\n"
         "Exit status: 0 done; 1 when no copy runs, it or the session bus does not\n"
         "answer within 5 s, or the request could not be done (--while: no such\n"
         "process; --others: neither bus can be reached); 2 for a bad value or an\n"
         "unknown argument, and then nothing changes. With --, the command's\n"
         "status: 127 when it was not found, 126 when it could not be run, 128+N\n"
         "when signal N ended it.\n";
}

}  // namespace kr
