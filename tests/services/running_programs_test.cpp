/*
 * Tests how running processes are turned into identifiers: the application id from a process's
 * cgroup and the program name from its command line. Most tests write a small /proc tree, point
 * the scanner at it and compare the full sorted result. The RunningIdentifiers tests keep one
 * object across several looks and change the tree in between, so there the order of writes and
 * refresh() calls is the test itself. The live tests at the end start real children and scan the
 * system's /proc, polling because a new process may not show its final name at once.
 */
#include "services/running_programs.h"
#include "services/rivals.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that children
// inherit the test's environment.
extern char** environ;

namespace kr {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// ---- runningIdentifiers() over a /proc tree written for the test ----

// A fake /proc under the test's temporary directory.
class ProcTree {
 public:
  // KR_TEST_DIR must be set, since a path cannot be built from the null that getenv would return.
  ProcTree() {
    // Shared by all trees in this test program, so each gets its own directory: proc1, proc2 and
    // so on. No tree sees processes left by another.
    static int serial = 0;
    root_ = fs::path(std::getenv("KR_TEST_DIR")) / ("proc" + std::to_string(++serial));
    fs::create_directories(root_);
  }
  ~ProcTree() {
    // The error_code overload keeps remove_all from reporting a failure by throwing, which would
    // end the program if it left a destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& root() const { return root_; }

  // One process; an empty cgroup text or an empty argument list leaves the file out.
  void add(const std::string& pid, uid_t uid, const std::string& cgroup, const Strings& args) {
    const fs::path dir = root_ / pid;
    // An existing directory is accepted, so a test can create a bare pid directory first and fill
    // it later, as process 23 does.
    fs::create_directories(dir);
    // Real, effective, saved and filesystem uid all get the same value, so these tests do not tell
    // which of the four decides ownership.
    write(dir / "status", "Name:\tx\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t" + pid +
                              "\nPid:\t" + pid + "\nPPid:\t1\nTracerPid:\t0\nUid:\t" +
                              std::to_string(uid) + "\t" + std::to_string(uid) + "\t" +
                              std::to_string(uid) + "\t" + std::to_string(uid) +
                              "\nGid:\t0\t0\t0\t0\n");
    if (!cgroup.empty()) write(dir / "cgroup", cgroup);
    if (!args.empty()) {
      std::string cmdline;
      // Each argument ends in a NUL, the last one included, as in the kernel's cmdline: {"sleep",
      // "600"} becomes "sleep\0600\0".
      for (const auto& a : args) cmdline += a + '\0';
      write(dir / "cmdline", cmdline);
    }
  }

  static void write(const fs::path& file, const std::string& text) {
    // An existing file is replaced. The temporary stream closes at the end of the statement, so
    // the text is on disk before the next scan reads it.
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  fs::path root_;
};

const uid_t me = ::getuid();
// No unit in this path starts with "app-", so the cgroup adds no identifier and a test sees the
// program name alone.
const std::string outsideApps = "0::/user.slice/user-1000.slice/session-2.scope\n";

std::string unified(const std::string& unit) {
  // "0::" marks the unified (v2) hierarchy. The unit text may carry a subgroup, such as "/worker",
  // after the unit's name.
  return "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n";
}

struct CgroupCase {
  const char* what;
  std::string cgroup;
  Strings expected;  // the program name "prog" is always there as well
};
void PrintTo(const CgroupCase& c, std::ostream* os) { *os << c.what; }

class CgroupTest : public testing::TestWithParam<CgroupCase> {};

TEST_P(CgroupTest, FindsTheApplicationId) {
  ProcTree proc;
  proc.add("100", me, GetParam().cgroup, {"prog"});
  Strings expected = GetParam().expected;
  // The result is one sorted list of both kinds, so "prog" has to be sorted in:
  // {"org.gnome.Terminal"} becomes {"org.gnome.Terminal", "prog"}. A case expecting {} thus still
  // demands exactly {"prog"}, which shows that the process was read and only its cgroup gave
  // nothing.
  expected.push_back("prog");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(runningIdentifiers(proc.root()), expected) << GetParam().cgroup;
}

// In app-gnome-org.gnome.Terminal-4711.scope the launcher "gnome" and the trailing 4711 fall away
// and org.gnome.Terminal stays. "\\x2d" is the literal text \x2d, systemd's escape for a dash
// inside a name. Unescaped dashes must survive too: app-caffeine-ng-2a3b4c.scope gives
// caffeine-ng, not ng. A slice starting with "app-" is no application, and the "0::" line wins
// even when it comes after a legacy one.
INSTANTIATE_TEST_SUITE_P(
    RunningPrograms, CgroupTest,
    testing::Values(
        CgroupCase{"GnomeScope",
                   unified("app-gnome-org.gnome.Terminal-4711.scope"),
                   {"org.gnome.Terminal"}},
        CgroupCase{
            "KdeScope", unified("app-org.kde.dolphin-1f3a5c7e9b2d4f60.scope"), {"org.kde.dolphin"}},
        CgroupCase{"FlatpakScope",
                   unified("app-flatpak-org.gnome.Calculator-90817.scope"),
                   {"org.gnome.Calculator"}},
        CgroupCase{"EscapedDashInId",
                   unified("app-gnome-caffeine\\x2dindicator-2231.scope"),
                   {"caffeine-indicator"}},
        CgroupCase{"UnescapedDashWithoutLauncher",
                   unified("app-caffeine-ng-2a3b4c.scope"),
                   {"caffeine-ng"}},
        CgroupCase{"UnescapedDashWithLauncher",
                   unified("app-gnome-caffeine-ng-1234.scope"),
                   {"caffeine-ng"}},
        CgroupCase{"UnescapedDashInService",
                   unified("app-caffeine-indicator@8d2f0e.service"),
                   {"caffeine-indicator"}},
        CgroupCase{
            "AutostartService", unified("app-caffeine\\x2dng@autostart.service"), {"caffeine-ng"}},
        CgroupCase{
            "ServiceWithLauncher", unified("app-Hyprland-caffeine@5e0c1a.service"), {"caffeine"}},
        CgroupCase{
            "PlainService", unified("app-org.kde.kalendarac.service"), {"org.kde.kalendarac"}},
        CgroupCase{"EscapedDotsAndDashes",
                   unified("app-gnome-com.example.My\\x2dTool-77.scope"),
                   {"com.example.My-Tool"}},
        CgroupCase{"SubgroupOfAnAppUnit",
                   unified("app-caffeine\\x2dng@1.service/worker"),
                   {"caffeine-ng"}},
        CgroupCase{"LoginSession", outsideApps, {}},
        CgroupCase{
            "TerminalChild", unified("vte-spawn-6e1c0b5a-27c4-4d8e-9a43-0f51b2d0c6e1.scope"), {}},
        CgroupCase{
            "AppSliceOnly",
            unified("app-gnome\\x2dsession\\x2dmanager.slice/gnome-session-manager@gnome.service"),
            {}},
        CgroupCase{"PlainUserService", unified("dbus.service"), {}},
        CgroupCase{"RootCgroup", "0::/\n", {}},
        CgroupCase{
            "LegacyHierarchyOnly",
            "12:pids:/user.slice\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/"
            "app.slice/app-gnome-caffeine-77.scope\n",
            {"caffeine"}},
        CgroupCase{"UnifiedWinsOverLegacy",
                   "1:name=systemd:/user.slice/app-gnome-org.old.Name-1.scope\n"
                   "0::/user.slice/app-gnome-org.new.Name-1.scope\n",
                   {"org.new.Name"}},
        CgroupCase{"EmptyIdIgnored", unified("app--1234.scope"), {}}),
    [](const auto& c) { return std::string(c.param.what); });

struct CmdlineCase {
  const char* what;
  Strings args;
  Strings expected;
};
void PrintTo(const CmdlineCase& c, std::ostream* os) { *os << c.what; }

class CmdlineTest : public testing::TestWithParam<CmdlineCase> {};

// The cgroup adds nothing here, so the expected list is compared as it stands: one program name,
// or none when there is no cmdline file.
TEST_P(CmdlineTest, FindsTheProgramName) {
  ProcTree proc;
  proc.add("200", me, outsideApps, GetParam().args);
  EXPECT_EQ(runningIdentifiers(proc.root()), GetParam().expected);
}

// An interpreter gives way to its script, so options that take a value must be told from those
// that do not. In python3.11 -W ignore -X dev /opt/caffeine/caffeine.py, "ignore" and "dev" are
// values and the path is the script; without its directory and .py it gives "caffeine". For Perl,
// shell and Node scripts the extension stays. -m names a module for Python but is a plain flag for
// gjs. Inline code, standard input or an overlong script argument leave the interpreter's own
// name.
INSTANTIATE_TEST_SUITE_P(
    RunningPrograms, CmdlineTest,
    testing::Values(
        CmdlineCase{
            "PathOfArgv0", {"/usr/bin/caffeine-indicator", "--flag=/x/y"}, {"caffeine-indicator"}},
        CmdlineCase{"BareArgv0", {"sleep", "600"}, {"sleep"}},
        CmdlineCase{"PythonScript", {"/usr/bin/python3", "/usr/bin/caffeine"}, {"caffeine"}},
        CmdlineCase{"PythonFlagCluster",
                    {"/usr/bin/python3", "-Es", "/usr/bin/caffeine-indicator"},
                    {"caffeine-indicator"}},
        CmdlineCase{"PythonOptionValues",
                    {"python3.11", "-W", "ignore", "-X", "dev", "/opt/caffeine/caffeine.py", "-a"},
                    {"caffeine"}},
        CmdlineCase{"PythonAttachedValue", {"python3", "-Wignore", "caffeine-ng"}, {"caffeine-ng"}},
        CmdlineCase{"PythonLongOptionValue",
                    {"python3", "--check-hash-based-pycs", "always", "run.py"},
                    {"run"}},
        CmdlineCase{"PythonModule", {"python3", "-u", "-m", "caffeine"}, {"caffeine"}},
        CmdlineCase{"PythonInlineCode", {"python3", "-c", "import caffeine"}, {"python3"}},
        CmdlineCase{"PythonStdin", {"python3", "-", "caffeine"}, {"python3"}},
        CmdlineCase{"PythonInteractive", {"python3"}, {"python3"}},
        CmdlineCase{"PythonEndOfOptions", {"python3", "--", "-caffeine"}, {"-caffeine"}},
        CmdlineCase{"PythonOnlyExtensionKept", {"python3", ".py"}, {".py"}},
        CmdlineCase{"NotAnInterpreter", {"pythonista", "caffeine"}, {"pythonista"}},
        CmdlineCase{"PerlKeepsExtension", {"perl", "-w", "-I", "lib", "tool.pl"}, {"tool.pl"}},
        CmdlineCase{
            "PerlAttachedModule", {"/usr/bin/perl", "-MEnglish", "-Ilib", "tool"}, {"tool"}},
        CmdlineCase{"PerlInlineCode", {"perl", "-e", "print 1"}, {"perl"}},
        CmdlineCase{"ShellOptionValue",
                    {"/bin/bash", "-o", "pipefail", "/usr/local/bin/awake.sh", "-x"},
                    {"awake.sh"}},
        CmdlineCase{"ShellPlusOption", {"sh", "+o", "errexit", "caffeine"}, {"caffeine"}},
        CmdlineCase{"ShellCommandString", {"sh", "-c", "exec caffeine"}, {"sh"}},
        CmdlineCase{"RubyOptions", {"ruby3.1", "-I", "lib", "-W0", "bin/tool"}, {"tool"}},
        CmdlineCase{"NodeLongValue",
                    {"node", "--require", "ts-node/register", "--inspect=9229", "app.js"},
                    {"app.js"}},
        CmdlineCase{"NodeInlineCode", {"node", "--eval", "1"}, {"node"}},
        CmdlineCase{"GjsModuleFlag",
                    {"/usr/bin/gjs", "-m", "/usr/bin/org.gnome.Characters"},
                    {"org.gnome.Characters"}},
        CmdlineCase{"GjsIncludePath",
                    {"gjs", "-I", "/usr/share/x", "/usr/bin/org.gnome.Weather"},
                    {"org.gnome.Weather"}},
        CmdlineCase{"CutOffScriptDropped", {"python3", std::string(9000, 'a')}, {"python3"}},
        CmdlineCase{"KernelThread", {}, {}}),
    [](const auto& c) { return std::string(c.param.what); });

// Each entry differs from a readable process of this user in one respect, so a wrong name in the
// result points to the rule that broke. Process 10 gives two identifiers, caffeine-ng from its
// unit and caffeine from its script.
TEST(RunningPrograms, ScansOnlyTheUsersProcessesAndSkipsWhatCannotBeRead) {
  ProcTree proc;
  proc.add("10", me, unified("app-gnome-caffeine\\x2dng-10.scope"),
           {"/usr/bin/python3", "/usr/bin/caffeine"});
  // Both sources carry names found nowhere else in the tree, so reading either of them would show
  // in the result.
  proc.add("11", me + 1, unified("app-gnome-com.if.Amphetamine-11.scope"), {"keepingyouawake"});
  proc.add("12", me, outsideApps, {"/usr/bin/caffeine"});             // the same program again
  proc.add("13", me, "", {"lonely"});                                 // no cgroup file
  proc.add("14", me, unified("app-gnome-org.foo.Bar-14.scope"), {});  // no cmdline
  fs::create_directories(proc.root() / "15");                         // vanished: nothing readable
  proc.add("16", me, outsideApps, {"other-status"});
  // Replaces the status that add() wrote. The cmdline stays readable, so only the missing Uid line
  // can keep "other-status" out.
  ProcTree::write(proc.root() / "16" / "status", "Name:\tno uid line\n");
  proc.add("self", me, outsideApps, {"not-a-pid"});
  proc.add("17a", me, outsideApps, {"not-a-pid-either"});

  EXPECT_EQ(runningIdentifiers(proc.root()),
            (Strings{"caffeine", "caffeine-ng", "lonely", "org.foo.Bar"}));
  // Both caffeine identifiers map to one name and the unrelated two are dropped.
  EXPECT_EQ(Others::names(runningIdentifiers(proc.root())), Strings{"Caffeine"});
}

// refresh() returns what was launched since the last look, while identifiers() holds everything
// running now. This tree has no loadavg file, and new processes must be noticed all the same.
TEST(RunningPrograms, RepeatedLooksReadOnlyNewProcessesAndForgetEndedOnes) {
  ProcTree proc;
  proc.add("20", me, outsideApps, {"/usr/bin/caffeine"});
  proc.add("21", me + 1, outsideApps, {"theirs"});
  RunningIdentifiers processes(proc.root());
  // On the first look everything already running counts as new.
  EXPECT_EQ(processes.refresh(), Strings{"caffeine"});
  EXPECT_EQ(processes.identifiers(), Strings{"caffeine"});
  // Besides showing that nothing is reported twice, this look comes before the rewrite of process
  // 20, so any second reading of a new process is already over by then.
  EXPECT_TRUE(processes.refresh().empty()) << "nothing started or ended";

  // A known process is not read again: what it was when first seen stays.
  ProcTree::write(proc.root() / "20" / "cmdline", std::string("changed") + '\0');
  proc.add("22", me, unified("app-gnome-com.lightheadsw.Caffeine-22.scope"), {"started"});
  // One new process can report two identifiers, its unit's id and its program name.
  EXPECT_EQ(processes.refresh(), (Strings{"com.lightheadsw.Caffeine", "started"}));
  EXPECT_EQ(processes.identifiers(), (Strings{"caffeine", "com.lightheadsw.Caffeine", "started"}));

  fs::remove_all(proc.root() / "20");
  EXPECT_TRUE(processes.refresh().empty()) << "an ending is no launch";
  // Only process 20 gave "caffeine", so the identifier goes with it.
  EXPECT_EQ(processes.identifiers(), (Strings{"com.lightheadsw.Caffeine", "started"}));
  // A process that could not be read is tried again at the next look.
  fs::create_directories(proc.root() / "23");
  EXPECT_TRUE(processes.refresh().empty());
  // Fills the directory that was empty at the last look. Had that failed reading been remembered
  // as final, "late" would not be reported.
  proc.add("23", me, outsideApps, {"late"});
  EXPECT_EQ(processes.refresh(), Strings{"late"});
  EXPECT_EQ(processes.identifiers(), (Strings{"com.lightheadsw.Caffeine", "late", "started"}));
  // Another user's process that ends changes nothing we report.
  fs::remove_all(proc.root() / "21");
  EXPECT_TRUE(processes.refresh().empty());
  EXPECT_EQ(processes.identifiers(), (Strings{"com.lightheadsw.Caffeine", "late", "started"}));
}

// The fifth field of loadavg is the last pid handed out, and the fourth is running tasks over all
// tasks. The tests move that pid by hand: directories added to the tree do not change it.
TEST(RunningPrograms, LooksAgainOnlyWhenAProcessStarted) {
  ProcTree proc;
  ProcTree::write(proc.root() / "loadavg", "0.00 0.01 0.05 1/120 4000\n");
  proc.add("30", me, outsideApps, {"first"});
  RunningIdentifiers processes(proc.root());
  EXPECT_EQ(processes.refresh(), Strings{"first"});

  // The last pid did not move: no process can have started, so the listing
  // is not read, whatever the number of tasks did.
  proc.add("31", me, outsideApps, {"unseen"});
  // Load and task counts change but the last pid stays 4000, so process 31 must remain unseen
  // although its directory exists.
  ProcTree::write(proc.root() / "loadavg", "0.50 0.01 0.05 2/119 4000\n");
  EXPECT_TRUE(processes.refresh().empty());
  EXPECT_EQ(processes.identifiers(), Strings{"first"});

  // With 4001 the listing is read again and process 31 turns up, one look late.
  ProcTree::write(proc.root() / "loadavg", "0.50 0.01 0.05 1/121 4001\n");
  EXPECT_EQ(processes.refresh(), Strings{"unseen"});
  EXPECT_EQ(processes.identifiers(), (Strings{"first", "unseen"}));

  // An application that ended unnoticed and started again is launched
  // again; a second process of one still running is no launch.
  fs::remove_all(proc.root() / "30");
  // Process 30 is gone, but the last pid is still 4001, so this look does not read the listing and
  // misses the ending.
  ProcTree::write(proc.root() / "loadavg", "0.50 0.01 0.05 1/120 4001\n");
  EXPECT_TRUE(processes.refresh().empty());
  proc.add("32", me, outsideApps, {"first"});
  proc.add("33", me, outsideApps, {"unseen"});
  // The last pid moves from 4001 to 4003 for processes 32 and 33. The listing now shows 30 gone
  // and 32 running "first", which counts as a launch. Process 31 still runs "unseen", so 33 adds
  // nothing.
  ProcTree::write(proc.root() / "loadavg", "0.50 0.01 0.05 1/122 4003\n");
  EXPECT_EQ(processes.refresh(), Strings{"first"});
  EXPECT_EQ(processes.identifiers(), (Strings{"first", "unseen"}));
}

// A process found between its fork and its exec carries its parent's
// program; what it runs after the exec is a launch all the same, even when
// no other process starts before the next look.
TEST(RunningPrograms, AProcessSeenBeforeItsExecIsReadOnceMore) {
  ProcTree proc;
  ProcTree::write(proc.root() / "loadavg", "0.00 0.01 0.05 1/120 5000\n");
  proc.add("40", me, outsideApps, {"/usr/bin/launcher"});
  RunningIdentifiers processes(proc.root());
  EXPECT_EQ(processes.refresh(), Strings{"launcher"});

  proc.add("41", me, outsideApps, {"/usr/bin/launcher"});
  // The pid must move here, or process 41 would not be found at all.
  ProcTree::write(proc.root() / "loadavg", "0.00 0.01 0.05 2/121 5001\n");
  EXPECT_TRUE(processes.refresh().empty()) << "a second process of one that runs";
  // An exec keeps the pid, so loadavg is left at 5001 on purpose: only a second reading of process
  // 41 can find the new program. The NUL is appended separately because a string built from a
  // literal stops at its first NUL.
  ProcTree::write(proc.root() / "41" / "cmdline", std::string("/usr/bin/caffeine") + '\0');
  EXPECT_EQ(processes.refresh(), Strings{"caffeine"});
  // started() gives the pids behind the launches of the latest refresh() and is empty again after
  // a look that finds none.
  EXPECT_EQ(processes.started(), std::vector<long>{41});
  EXPECT_EQ(processes.identifiers(), (Strings{"caffeine", "launcher"}));

  // Read twice, it is not read again.
  ProcTree::write(proc.root() / "41" / "cmdline", std::string("/usr/bin/other") + '\0');
  EXPECT_TRUE(processes.refresh().empty());
  EXPECT_TRUE(processes.started().empty());
  // "other" must not appear and "caffeine" must stay: the second reading settles what the process
  // is called.
  EXPECT_EQ(processes.identifiers(), (Strings{"caffeine", "launcher"}));
}

// A root that does not exist must give an empty list, not an exception.
TEST(RunningPrograms, MissingProcGivesNothing) {
  EXPECT_TRUE(runningIdentifiers(fs::path(std::getenv("KR_TEST_DIR")) / "no-such-proc").empty());
}

// ---- the real /proc ----

// A child process that is killed and reaped when the test ends.
class Child {
 public:
  // The program is the file to run, while args[0] is only the name it shows in its cmdline. That
  // lets /bin/sleep pose as any program.
  Child(const std::string& program, const Strings& args, uid_t uid = ::getuid()) {
    std::vector<char*> argv;
    // The exec interface wants char* but does not write through it. The pointers lead into args,
    // which outlives the constructor's calls.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (uid == ::getuid()) {
      // posix_spawn returns an error number and may leave the pid unset on failure, so -1 is
      // stored for the destructor and the callers' checks.
      if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
      return;
    }
    // Changing user has to happen in the child before its exec, hence the plain fork. If fork
    // fails, pid_ is -1 and the child branch is skipped.
    pid_ = ::fork();
    if (pid_ == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // it. If a step fails, _exit ends the child without running the test program's exit
      // handlers.
      if (::setgid(uid) == 0 && ::setuid(uid) == 0) ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
  }
  // A copy would kill and reap the same pid a second time, when it may already belong to another
  // process.
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // kill() gives 0 and -1 a wider meaning, the caller's process group and every process it may
    // signal, so a failed start must stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // The wait removes the zombie, which would otherwise keep its pid until the test program ends.
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // -1 after a failed start. A forked child whose exec failed still has a positive pid.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

bool contains(const Strings& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Waits (generously) for a freshly started process to show up under its name.
bool appears(const std::string& id) {
  // At most 500 rounds with 20 ms of sleep, so about ten seconds plus the scans. Without an
  // argument the scan reads the real /proc.
  for (int i = 0; i < 500; ++i) {
    if (contains(runningIdentifiers(), id)) return true;
    ::usleep(20000);
  }
  return false;
}

TEST(RunningProgramsLive, FindsProcessesStartedHere) {
  // The test's own pid in the name keeps test programs running at the same time from finding each
  // other's probes.
  const std::string probe = "kr-probe-" + std::to_string(::getpid());
  const fs::path script =
      fs::path(std::getenv("KR_TEST_DIR")) / ("kr-script-" + std::to_string(::getpid()) + ".py");
  ProcTree::write(script, "import time\ntime.sleep(600)\n");

  Child renamed("/bin/sleep", {probe, "600"});
  Child rival("/bin/sleep", {"caffeine-ng", "600"});
  // -s takes no value, so the script is the next argument, and it is listed without its .py.
  Child python("/usr/bin/python3", {"/usr/bin/python3", "-s", script.string()});
  // A failed assertion returns from the test, and the Child objects still kill what was started.
  ASSERT_GT(renamed.pid(), 0);
  ASSERT_GT(rival.pid(), 0);
  ASSERT_GT(python.pid(), 0);

  EXPECT_TRUE(appears(probe));
  EXPECT_TRUE(appears("kr-script-" + std::to_string(::getpid())));
  // Must hold before the next check, since Others::running() can only name the rival once its
  // process is visible.
  ASSERT_TRUE(appears("caffeine-ng"));
  EXPECT_TRUE(contains(Others::running(), "Caffeine"));
}

TEST(RunningProgramsLive, IgnoresAnotherUsersProcess) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
  const std::string mine = "kr-mine-" + std::to_string(::getpid());
  const std::string theirs = "kr-theirs-" + std::to_string(::getpid());
  Child other("/bin/sleep", {theirs, "600"}, 65534);
  ASSERT_GT(other.pid(), 0);
  // Wait until the other process has exec'd, seen through its own cmdline.
  bool started = false;
  // Reads cmdline directly, so the wait does not rest on the scanner under test. Before the exec
  // it still shows the test program's own name, which is why the first argument is compared and
  // not just checked for being there.
  for (int i = 0; i < 500 && !started; ++i) {
    std::ifstream in("/proc/" + std::to_string(other.pid()) + "/cmdline");
    std::string argv0;
    std::getline(in, argv0, '\0');
    started = argv0 == theirs;
    if (!started) ::usleep(20000);
  }
  ASSERT_TRUE(started);
  Child own("/bin/sleep", {mine, "600"});
  // Both processes now run, and finding this one shows that the scan works. The other's absence
  // below then comes from its owner and not from looking too early.
  ASSERT_TRUE(appears(mine));
  EXPECT_FALSE(contains(runningIdentifiers(), theirs));
}

}  // namespace
}  // namespace kr
