#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "linux/inhibit/desktop_assertions.h"
#include "services/assertion_service.h"

namespace kr {

// DesktopAssertions for a caller that wants a final answer from create():
// the self-test, and tests. The buses are attached to `loop`, a loop of the
// caller's own that nothing else runs meanwhile; create() runs it until the
// request has been granted or refused, or its time is up (each service in
// the order gets its own time), and then claims the grant. The tray never
// waits: it uses DesktopAssertions itself on its main loop.
class WaitingAssertions final : public AssertionService {
 public:
  // Either bus may be null; each one given must be attached to `loop`.
  WaitingAssertions(sd_event* loop, sd_bus* session, sd_bus* system);

  std::uint32_t create(std::string_view type, std::string_view name) override;
  void release(std::uint32_t id) override { assertions_.release(id); }
  bool holds(std::uint32_t id) const override { return assertions_.holds(id); }
  bool asking(std::string_view type, std::string_view name) const override {
    return assertions_.asking(type, name);
  }
  void confirm() override { assertions_.confirm(); }
  std::vector<std::string> mine() override { return assertions_.mine(); }

 private:
  sd_event* loop_;
  DesktopAssertions assertions_;
};

}  // namespace kr
