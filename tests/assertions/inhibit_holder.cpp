// Takes a system and a display assertion under the name given as argv[1],
// then owns org.kavunaruro.test.Holder on the session bus and waits to be
// killed. Exits 1 when an assertion is refused.

#include <unistd.h>

#include "linux/bus.h"
#include "linux/desktop_assertions.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kr::Bus session = kr::openSessionBus();
  kr::Bus system = kr::openSystemBus();
  kr::DesktopAssertions assertions(session.get(), system.get());
  if (assertions.create(kr::kSystemAssertion, argv[1]) == 0) return 1;
  if (assertions.create(kr::kDisplayAssertion, argv[1]) == 0) return 1;
  if (sd_bus_request_name(session.get(), "org.kavunaruro.test.Holder", 0) < 0) return 1;
  for (;;) ::pause();
}
