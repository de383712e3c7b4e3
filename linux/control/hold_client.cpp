#include "linux/control/hold_client.h"

#include <utility>

#include "base/log.h"
#include "linux/bus/services.h"
#include "linux/control/interface.h"

namespace kr {
namespace {

// A running copy answers at once; one that does not within this time is
// treated as absent, so the caller holds by itself instead.
constexpr std::uint64_t kHoldTimeoutUsec = 3'000'000;
constexpr char kFollowCopy[] = "cannot follow the running copy on the session bus";

}  // namespace

TrayHold::TrayHold(sd_bus* session, std::string why, std::function<void(State)> changed)
    : bus_(session), why_(std::move(why)), changed_(std::move(changed)) {
  sd_bus_slot* slot = nullptr;
  // Addressed to this connection alone, and taken only from the copy that
  // holds: its unique name is checked, as a well-known one cannot be here.
  if (const int r = sd_bus_match_signal(bus_, &slot, nullptr, kControl.path, kControl.interface,
                                        kControlSetAsideSignal, &TrayHold::onSetAside, this);
      r < 0)
    log::warning(r, "cannot learn of a stop by hand from the running copy");
  else
    setAsideWatch_.reset(slot);
  // The watch goes out first: the bus daemon handles one connection's
  // messages in order, so no change of owner after the request is missed.
  ownerWatch_ = subscribe<kFollowCopy>(bus_, nameOwnerChangedRule(kControl.destination).c_str(),
                                       &TrayHold::onOwnerChanged, this);
  if (const int r =
          sd_bus_match_signal(bus_, &slot, kBusLocal.destination, kBusLocal.path,
                              kBusLocal.interface, "Disconnected", &TrayHold::onDisconnected, this);
      r < 0)
    log::warning(r, "cannot follow the session bus");
  else
    disconnectWatch_.reset(slot);
  if (!send()) state_ = State::absent;
}

bool TrayHold::send() {
  call_.reset();
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus_, &raw, kControl.destination, kControl.path,
                                     kControl.interface, "Hold") < 0)
    return false;
  const BusMessage m(raw);
  sd_bus_slot* slot = nullptr;
  if (sd_bus_message_set_auto_start(raw, 0) < 0 ||
      sd_bus_message_append(raw, "s", why_.c_str()) < 0 ||
      sd_bus_call_async(bus_, &slot, raw, &TrayHold::onReply, this, kHoldTimeoutUsec) < 0)
    return false;
  call_.reset(slot);
  return true;
}

int TrayHold::onReply(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& hold = *static_cast<TrayHold*>(self);
  hold.call_.reset();
  if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
    // No copy runs (ServiceUnknown), an older copy without holds
    // (UnknownMethod), or one that fails or does not answer: nothing holds
    // for us there.
    log::detail(std::string("the running copy does not hold: ") + (e->name ? e->name : "?"));
    hold.become(State::absent);
    return 0;
  }
  const char* sender = sd_bus_message_get_sender(m);
  hold.holder_ = sender ? sender : "";
  if (sd_bus_message_read(m, "u", &hold.cookie_) < 0) hold.cookie_ = 0;
  hold.become(State::held);
  return 0;
}

int TrayHold::onSetAside(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& hold = *static_cast<TrayHold*>(self);
  std::uint32_t cookie = 0;
  const char* sender = sd_bus_message_get_sender(m);
  if (hold.state_ != State::held || !sender || hold.holder_ != sender ||
      sd_bus_message_read(m, "u", &cookie) < 0 || cookie != hold.cookie_)
    return 0;
  // The hold stays with the copy, set aside, until the connection closes.
  // Nothing follows the copy any more, so neither its end nor a copy that
  // comes after it brings the hold back.
  hold.ownerWatch_.reset();
  hold.disconnectWatch_.reset();
  hold.become(State::setAside);
  return 0;
}

int TrayHold::onOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& hold = *static_cast<TrayHold*>(self);
  const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || !newOwner) return 0;
  // Whatever the copy that left held for us went with it; a copy that
  // took its place is asked anew.
  hold.call_.reset();
  hold.become(State::absent);
  if (*newOwner != '\0' && hold.send()) hold.become(State::asking);
  return 0;
}

int TrayHold::onDisconnected(sd_bus_message*, void* self, sd_bus_error*) {
  auto& hold = *static_cast<TrayHold*>(self);
  hold.call_.reset();
  hold.ownerWatch_.reset();
  hold.become(State::absent);
  return 0;
}

void TrayHold::become(State s) {
  if (s == state_) return;
  state_ = s;
  if (changed_) changed_(s);
}

}  // namespace kr
