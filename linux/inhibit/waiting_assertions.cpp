#include "linux/inhibit/waiting_assertions.h"

#include <algorithm>

#include "linux/bus/bus.h"
#include "linux/inhibit/mechanisms.h"

namespace kr {

WaitingAssertions::WaitingAssertions(sd_event* loop, sd_bus* session, sd_bus* system)
    : loop_(loop), assertions_(session, system) {}

std::uint32_t WaitingAssertions::create(std::string_view type, std::string_view name) {
  // What happened since the last call first: a service that left or came
  // back meanwhile is known before it is asked.
  while (sd_event_run(loop_, 0) > 0) {
  }
  if (const std::uint32_t id = assertions_.create(type, name)) return id;
  // Each service in the order may take its time to look up and to answer.
  const auto services = static_cast<std::uint64_t>(
      std::count_if(kInhibitMechanisms.begin(), kInhibitMechanisms.end(),
                    [type](const InhibitMechanism& m) { return m.type == type; }));
  runUntil(
      {loop_}, [&] { return !assertions_.asking(type, name); }, 2 * services * kCallTimeoutUsec);
  return assertions_.claim(type, name);
}

}  // namespace kr
