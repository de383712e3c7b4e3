#include "linux/control/others_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/others.h"
#include "linux/bus/bus.h"
#include "linux/control/interface.h"
#include "linux/inhibit/other_holds.h"
#include "linux/os/event_loop.h"

namespace kr {
namespace {

// As for the other control commands: nothing holds the caller for long.
constexpr std::uint64_t kAnswerTimeoutUsec = 5'000'000;

// Closes without flushing: a flush would wait, without a limit, for a bus
// that does not take what is queued.
struct CloseUnref {
  void operator()(sd_bus* b) const { sd_bus_close_unref(b); }
};
using ClosingBus = std::unique_ptr<sd_bus, CloseUnref>;

ClosingBus attached(Bus bus, sd_event* loop) {
  if (bus && sd_bus_attach_event(bus.get(), loop, SD_EVENT_PRIORITY_NORMAL) < 0) return nullptr;
  return ClosingBus(bus.release());
}

int unreachable() {
  std::fputs("kavunaruro: neither the session bus nor the system bus can be reached\n", stderr);
  return 1;
}

}  // namespace

int runOthersCommand(bool json) {
  sd_event* raw = nullptr;
  if (const int r = sd_event_new(&raw); r < 0) {
    std::fprintf(stderr, "kavunaruro: cannot ask the services: %s\n", std::strerror(-r));
    return 1;
  }
  const EventLoop loop(raw);
  // The buses go before the loop they are attached to.
  const ClosingBus session = attached(openSessionBus(), loop.get());
  const ClosingBus system = attached(openSystemBus(), loop.get());
  if (!session && !system) return unreachable();
  OtherHolds others(loop.get(), session.get(), system.get(), kApplicationBusName, nullptr);
  others.gather();
  runUntil(
      {loop.get()}, [&others] { return !others.gathering(); }, kAnswerTimeoutUsec);
  if (!others.sessionAnswered() && !others.systemAnswered()) return unreachable();
  const std::string text = json ? othersJson(others.holds()) + "\n" : othersLines(others.holds());
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "kavunaruro: cannot write the answer: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace kr
