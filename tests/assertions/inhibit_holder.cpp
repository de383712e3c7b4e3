// Takes a system and a display assertion under the name given as argv[1],
// then owns org.kavunaruro.test.Holder on the session bus and waits to be
// killed. Exits 1 when an assertion is refused.

#include <unistd.h>

#include "linux/bus/bus.h"
#include "linux/inhibit/waiting_assertions.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sd_event* raw = nullptr;
  if (sd_event_new(&raw) < 0) return 1;
  const kr::EventLoop loop(raw);
  kr::Bus session = kr::openSessionBus();
  kr::Bus system = kr::openSystemBus();
  for (sd_bus* bus : {session.get(), system.get()})
    if (bus && sd_bus_attach_event(bus, loop.get(), SD_EVENT_PRIORITY_NORMAL) < 0) return 1;
  kr::WaitingAssertions assertions(loop.get(), session.get(), system.get());
  if (assertions.create(kr::kSystemAssertion, argv[1]) == 0) return 1;
  if (assertions.create(kr::kDisplayAssertion, argv[1]) == 0) return 1;
  if (sd_bus_request_name(session.get(), "org.kavunaruro.test.Holder", 0) < 0) return 1;
  for (;;) ::pause();
}
