#pragma once

#include <optional>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"

namespace kr {

// A request for a well-known bus name whose answer is awaited later, so
// that the requests sent meanwhile share its round trip. Never queued: the
// name is owned at once or not at all.
class NameRequest {
 public:
  // Sends the request; `bus` must outlive the NameRequest.
  NameRequest(sd_bus* bus, const char* name);
  NameRequest(const NameRequest&) = delete;
  NameRequest& operator=(const NameRequest&) = delete;

  // Waits for the answer, handling whatever else arrives meanwhile. As
  // sd_bus_request_name() answers: 1 when the name is now this connection's,
  // -EEXIST when another has it, -EALREADY when this one had it already, or
  // the negative errno that the request or the bus failed with.
  int wait();

 private:
  static int onReply(sd_bus_message* reply, void* self, sd_bus_error* error);

  sd_bus* bus_;
  BusSlot slot_;
  std::optional<int> result_;
};

}  // namespace kr
