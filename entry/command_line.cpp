#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/auto_start.h"
#include "app/modes.h"
#include "artwork/painting.h"
#include "engine/file_prefs.h"
#include "entry/entry.h"
#include "linux/bus/bus.h"
#include "linux/control/command_runner.h"
#include "linux/control/control_client.h"
#include "linux/inhibit/waiting_assertions.h"
#include "linux/os/painting_module.h"
#include "selftest/selftest.h"

namespace kr {

namespace {

// The bus, attached to `loop`; null when absent or when it cannot be.
Bus attached(Bus bus, sd_event* loop) {
  if (bus && sd_bus_attach_event(bus.get(), loop, SD_EVENT_PRIORITY_NORMAL) < 0) return nullptr;
  return bus;
}

// The drawing module; a line says why when it cannot be loaded.
PaintingModule loadPainting() {
  PaintingModule module;
  if (!module.painting()) std::cerr << "kavunaruro: " << module.error() << '\n';
  return module;
}

// What draw returns, given the drawing module; 1 when it cannot be loaded.
template <typename Draw>
int withPainting(Draw draw) {
  const PaintingModule module = loadPainting();
  return module.painting() ? draw(*module.painting()) : 1;
}

int runSelfTest() {
  // A loop of its own, which the checks run while they wait for answers.
  sd_event* raw = nullptr;
  if (const int r = sd_event_new(&raw); r < 0) {
    std::cerr << "kavunaruro: cannot run the self-test: " << std::strerror(-r) << '\n';
    return 1;
  }
  const EventLoop loop(raw);
  // Either bus may be missing; the assertion checks then fail on their own,
  // and so they do on a bus that cannot be served by the loop.
  Bus session = attached(openSessionBus(), loop.get());
  Bus system = attached(openSystemBus(), loop.get());
  WaitingAssertions assertions(loop.get(), session.get(), system.get());
  // The artwork checks fail without it.
  const PaintingModule painting = loadPainting();
  const std::filesystem::path dir = FilePrefs::defaultDir();
  SelfTest::Platform platform{
      assertions,
      [dir](const std::string& suite) -> std::unique_ptr<Prefs> {
        std::optional<FilePrefs> store = FilePrefs::open(dir, suite);
        if (!store) return nullptr;
        return std::make_unique<FilePrefs>(std::move(*store));
      },
      [dir](const std::string& suite) { FilePrefs::removeDomain(dir, suite); },
      painting.painting(),
  };
  const bool passed = SelfTest::run(platform, std::cout);
  // A report that did not reach its reader (a full disk, a closed pipe) is
  // no pass, whatever the checks found.
  if (!std::cout.flush()) {
    std::cerr << "kavunaruro: could not write the self-test report to standard output\n";
    return 1;
  }
  return passed ? 0 : 1;
}

// Stores a schedule in the settings file, as the tray would; a running copy
// takes it up at its next check.
int storeSchedule(const std::string& text) {
  std::optional<FilePrefs> store =
      FilePrefs::open(FilePrefs::defaultDir(), std::string(FilePrefs::kAppDomain));
  if (!store) {
    std::cerr << "kavunaruro: cannot open the settings file\n";
    return 1;
  }
  AutoStartSettings settings(*store);
  if (const std::optional<std::string> bad = storeScheduleCommand(settings, text)) {
    std::cerr << "kavunaruro: the schedule does not read at \"" << *bad
              << "\" (see kavunaruro --help)\n";
    return 2;
  }
  return 0;
}

}  // namespace

std::optional<int> commandLineMode(const std::vector<std::string>& args) {
  const ModeChoice choice = chooseMode(args);
  switch (choice.mode) {
    case ModeChoice::Mode::application: return std::nullopt;
    case ModeChoice::Mode::help:
      std::cout << helpText();
      std::cout.flush();
      return std::cout ? 0 : 1;
    case ModeChoice::Mode::version:
      std::cout << "kavunaruro " KR_VERSION "\n";
      std::cout.flush();
      return std::cout ? 0 : 1;
    case ModeChoice::Mode::control: return runControlCommand(choice.command);
    case ModeChoice::Mode::run: return runCommand(choice.run);
    case ModeChoice::Mode::schedule: return storeSchedule(choice.argument);
    case ModeChoice::Mode::usage: std::cerr << usageLine(choice.argument) << '\n'; return 2;
    case ModeChoice::Mode::unknown:
      std::cerr << unknownArgumentLine(choice.argument) << '\n';
      return 2;
    case ModeChoice::Mode::selftest: return runSelfTest();
    case ModeChoice::Mode::icons:
      return withPainting([&choice](const AppIcon::Painting& painting) {
        if (AppIcon::writeIconset(painting, choice.argument)) return 0;
        std::cerr << "kavunaruro: could not write the icon set into " << choice.argument << '\n';
        return 1;
      });
    case ModeChoice::Mode::menuIcons:
      return withPainting([&choice](const AppIcon::Painting& painting) {
        // Looks that cannot be written are skipped without a word.
        SelfTest::writeMenuIcons(painting, choice.argument);
        return 0;
      });
  }
  return std::nullopt;
}

}  // namespace kr
