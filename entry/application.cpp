#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "app/when.h"
#include "base/log.h"
#include "entry/entry.h"
#include "linux/app.h"
#include "linux/bus/bus.h"
#include "linux/bus/name_request.h"
#include "linux/bus/system_bus.h"
#include "linux/control/interface.h"
#include "linux/os/painting_module.h"
#include "linux/os/termination_signals.h"
#include "linux/os/translations.h"
#include "linux/tray/sni_registration.h"

namespace kr {
namespace {

int fail(const char* what, int error) {
  std::fprintf(stderr, "kavunaruro: %s: %s\n", what, std::strerror(error < 0 ? -error : error));
  return 1;
}

}  // namespace

int runApplication(const std::vector<std::string>&) {
  // A write to a closed terminal or pipe (a log line) fails with EPIPE
  // instead of ending the program before it has let go of anything.
  std::signal(SIGPIPE, SIG_IGN);
  // The texts in the user's language; the other modes show them as written.
  {
    std::error_code error;
    turnOnTranslations(catalogueFolder(std::filesystem::read_symlink("/proc/self/exe", error)));
  }
  sd_bus* raw = nullptr;
  int r = sd_bus_open_user(&raw);
  Bus session(raw);
  if (r == -ENOMEDIUM) {
    std::fputs(
        "kavunaruro: cannot connect to the session bus: no address "
        "(DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR are unset)\n",
        stderr);
    return 1;
  }
  if (r < 0) return fail("cannot connect to the session bus", r);

  // The single-instance rule: the bus daemon gives the name to exactly one
  // of any number of copies that ask at once; the others leave quietly. The
  // answer is awaited only once the item's own name has been asked for, so
  // that both come back in one round trip; the item is registered after it.
  NameRequest own(session.get(), kApplicationBusName);

  sd_event* rawLoop = nullptr;
  if ((r = sd_event_default(&rawLoop)) < 0) return fail("cannot create the event loop", r);
  EventLoop loop(rawLoop);
  if ((r = sd_bus_attach_event(session.get(), loop.get(), SD_EVENT_PRIORITY_NORMAL)) < 0)
    return fail("cannot attach the session bus", r);
  // Logging out closes the session bus: end as if asked to.
  if ((r = sd_bus_set_exit_on_disconnect(session.get(), 1)) < 0)
    return fail("cannot follow the session bus", r);
  auto registration =
      std::make_unique<SniRegistration>(session.get(), SniRegistration::Announce::later);

  r = own.wait();
  if (r == -EEXIST) return 0;
  if (r < 0 && (closedBus(session.get(), r) || r == -ECONNREFUSED || r == -ENOENT))
    return fail("cannot connect to the session bus", r);
  if (r < 0) return fail("cannot own the name org.kavunaruro.KavunaRuro on the session bus", r);
  // The tray host hears of the item now and asks for it a round trip
  // later; meanwhile the application is set up, and the first call is
  // answered once the loop runs.
  registration->announce();
  // What follows keeps the processor busy for a few milliseconds: on a
  // machine with few cores, the bus daemon would pass the registration on
  // only after it. So the daemon is given that moment first; should it not
  // answer at once, the start goes on without it (a failed bus shows below).
  (void)catchUpWithDaemon(session.get(), 100'000);
  // cairo and its libraries load now, not before the registration: the
  // host's first call asks for the bitmaps they draw.
  const PaintingModule painting;
  if (!painting.painting()) log::warning(painting.error());

  // Opened again whenever it goes away; the session bus is not: losing it
  // means the user logged out. The application starts with the connection
  // open when it is made, and follows every change after that.
  std::optional<App> app;
  SystemBus system(loop.get(), [&app](sd_bus* bus) {
    if (app) app->systemBusChanged(bus);
  });

  if (const std::optional<std::string> tz = When::unreadableTz())
    log::warning("TZ=" + *tz + " is no time zone this program can read; clock times follow " +
                 "the system's zone");

  int loopResult = 0;
  {
    app.emplace(loop.get(), session.get(), system.get(), painting.painting(),
                std::move(registration));
    TerminationSignals signals(loop.get(), [&app] { app->quit(); });
    app->applicationDidFinishLaunching();
    // Ends with the code given to sd_event_exit: by quitting, or by the
    // session bus closing at logout, both ordinary ends, or by the
    // application when it could not go on. A negative value is the loop
    // itself failing.
    loopResult = sd_event_loop(loop.get());
    // Whatever ended the loop, a running session ends with it.
    app->applicationWillTerminate();
  }
  // Gone before the flush below, which sends what it released on its way out.
  app.reset();
  // Send what is still queued (the last signals, a release) before leaving;
  // a bus that has closed meanwhile has no one left to send it to.
  if (system.get()) (void)sd_bus_flush(system.get());
  (void)sd_bus_flush(session.get());
  if (loopResult < 0) return fail("the event loop failed", loopResult);
  // The application ended itself on a fault it has already told.
  return loopResult == App::kCannotGoOn ? 1 : 0;
}

}  // namespace kr
