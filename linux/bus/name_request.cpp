/*
 * Sends a request for a bus name without blocking and lets the caller collect the outcome
 * afterwards. A send error in the constructor and the reply in onReply both set result_, and
 * wait() drives the bus until it is set. Later calls to wait() return the stored value at once.
 */
#include "linux/bus/name_request.h"

#include <cerrno>
#include <cstdint>

namespace kr {

NameRequest::NameRequest(sd_bus* bus, const char* name) : bus_(bus) {
  sd_bus_slot* slot = nullptr;
  if (const int r = sd_bus_request_name_async(bus, &slot, name, 0, onReply, this); r < 0) {
    result_ = r;
    return;
  }
  slot_.reset(slot);
}

int NameRequest::wait() {
  while (!result_) {
    int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return r;
    // A positive return means something was processed and more may be queued, so the loop blocks
    // in sd_bus_wait only once nothing is left.
    if (r > 0) continue;
    r = sd_bus_wait(bus_, UINT64_MAX);
    if (r < 0 && r != -EINTR) return r;
  }
  return *result_;
}

int NameRequest::onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* request = static_cast<NameRequest*>(self);
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    request->result_ = -sd_bus_error_get_errno(e);
    return 0;
  }
  // The bus daemon's answers to RequestName.
  std::uint32_t answer = 0;
  if (const int r = sd_bus_message_read(reply, "u", &answer); r < 0) {
    request->result_ = r;
    return 0;
  }
  switch (answer) {
    case 1: request->result_ = 1; break;  // the primary owner now
    case 3: request->result_ = -EEXIST; break;
    case 4: request->result_ = -EALREADY; break;
    default: request->result_ = -EPROTO; break;  // queued, which was not asked for
  }
  return 0;
}

}  // namespace kr
