/*
 * Puts the control interface on the session bus and turns its method calls into calls on
 * `control_` and `holds_`. A handler reads its arguments, makes one such call and hands the result
 * to answer or answerHold, which either fill in a D-Bus error or reply and then run changed().
 * That function compares the present state with the one last announced and signals just the
 * properties that differ. Property reads bypass this record and take the state afresh from
 * `control_`.
 */
#include "linux/control/control_server.h"

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "linux/os/current_time.h"

namespace kr {
namespace {

// `self` is the `this` given to sd_bus_add_object_vtable. The table's entries add no offset to it,
// so the cast holds for methods and properties alike; the server must stay at its address while
// the slot lives.
ControlServer& server(void* self) { return *static_cast<ControlServer*>(self); }

}  // namespace

// The table is static because sd-bus keeps a pointer to it rather than a copy. Its property names
// are repeated in changed() and onProperty and must agree in all three: sd-bus refuses to announce
// a name that is missing here or lacks the emits-change flag.
const sd_bus_vtable* ControlServer::vtable() {
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD_WITH_ARGS("Start", SD_BUS_ARGS("d", minutes), SD_BUS_NO_RESULT, onStart,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("StartDefault", SD_BUS_NO_ARGS, SD_BUS_NO_RESULT, onStartDefault,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("StartUntil", SD_BUS_ARGS("d", instant), SD_BUS_NO_RESULT,
                              onStartUntil, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("Stop", SD_BUS_NO_ARGS, SD_BUS_NO_RESULT, onStop,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("Toggle", SD_BUS_NO_ARGS, SD_BUS_NO_RESULT, onToggle,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("Extend", SD_BUS_ARGS("d", minutes), SD_BUS_NO_RESULT, onExtend,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("SetDisplay", SD_BUS_ARGS("b", on), SD_BUS_NO_RESULT, onSetDisplay,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("Hold", SD_BUS_ARGS("s", why), SD_BUS_RESULT("u", cookie), onHold,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("HoldWhileProcess", SD_BUS_ARGS("h", pidfd, "s", why),
                              SD_BUS_RESULT("u", cookie), onHoldWhileProcess,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD_WITH_ARGS("Release", SD_BUS_ARGS("u", cookie), SD_BUS_NO_RESULT, onRelease,
                              SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL_WITH_ARGS(kControlSetAsideSignal, SD_BUS_ARGS("u", cookie), 0),
      SD_BUS_PROPERTY("Look", "s", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Failed", "b", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Text", "s", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("End", "d", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Display", "b", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Automatic", "s", onProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_VTABLE_END,
  };
  return table;
}

// Failing to export is not fatal: the object then stays without a slot, which makes changed() do
// nothing.
ControlServer::ControlServer(sd_bus* bus, Control& control)
    : bus_(bus), control_(control), holds_(bus, control) {
  if (!bus_) {
    log::warning("cannot export the control interface: there is no session bus");
    return;
  }
  sd_bus_slot* slot = nullptr;
  if (const int r =
          sd_bus_add_object_vtable(bus_, &slot, kControl.path, kControl.interface, vtable(), this);
      r < 0) {
    log::warning(r, "cannot export the control interface");
    return;
  }
  // Because a slot was asked for, the object stays exported only as long as that slot is
  // referenced.
  slot_.reset(slot);
  // The starting point for the first comparison, so a call of changed() with nothing new sends no
  // signal.
  announced_ = control_.state();
}

void ControlServer::changed() {
  if (!slot_) return;
  // A stop by hand is one such change.
  holds_.tellSetAside();
  const ControlState now = control_.state();
  // Checked after tellSetAside, so callers are told of holds set aside even when the state itself
  // equals the last one announced.
  if (announced_ && *announced_ == now) return;
  // Holds pointers to string literals, so nothing has to outlive the call. If only the text and
  // the end differ, the list becomes "Text", "End", null.
  std::vector<const char*> names;
  if (!announced_ || announced_->look != now.look) names.push_back("Look");
  if (!announced_ || announced_->failed != now.failed) names.push_back("Failed");
  if (!announced_ || announced_->text != now.text) names.push_back("Text");
  if (!announced_ || announced_->end != now.end) names.push_back("End");
  if (!announced_ || announced_->display != now.display) names.push_back("Display");
  if (!announced_ || announced_->automatic != now.automatic) names.push_back("Automatic");
  announced_ = now;
  // The null ends the list for sd-bus. Only names are passed: sd-bus fetches each value through
  // onProperty while it builds the signal.
  names.push_back(nullptr);
  // A signal that cannot go out (the bus closed) has no one to tell.
  (void)sd_bus_emit_properties_changed_strv(bus_, kControl.path, kControl.interface,
                                            const_cast<char**>(names.data()));
}

// On failure, setting the error also yields a negative result, which sd-bus sends to the caller as
// the error reply; changed() is then skipped.
int ControlServer::answer(sd_bus_message* call, ControlResult result, sd_bus_error* error) {
  switch (result) {
    case ControlResult::ok: break;
    case ControlResult::noEnd:
      return sd_bus_error_set(error, kControlNoEndError, "No session with an end is running.");
    case ControlResult::invalid:
      return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                              "The value is out of range; nothing was changed.");
  }
  // The reply goes out before the change is announced, so a caller that
  // waits for it sees the new state at once.
  const int r = sd_bus_reply_method_return(call, "");
  // Runs even if the reply could not be sent, since the action has taken effect by now and other
  // listeners need to hear of it.
  changed();
  return r;
}

// Works as answer does, for results of `holds_`. `cookie` is null for a release, whose reply is
// empty; otherwise it must point to the cookie of the hold just taken.
int ControlServer::answerHold(sd_bus_message* call, BusHolds::Result result,
                              const std::uint32_t* cookie, sd_bus_error* error) {
  switch (result) {
    case BusHolds::Result::ok: break;
    case BusHolds::Result::invalid:
      return sd_bus_error_set(
          error, SD_BUS_ERROR_INVALID_ARGS,
          "The reason, descriptor or cookie is not valid; nothing was changed.");
    case BusHolds::Result::tooMany:
      // With the present limits the text reads "No more holds are taken (64 per caller, 256 in
      // all)."
      return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED,
                               "No more holds are taken (%zu per caller, %zu in all).",
                               BusHolds::kMaxPerCaller, BusHolds::kMaxHolds);
    case BusHolds::Result::noProcess:
      return sd_bus_error_set(error, kControlNoProcessError, "The process has ended already.");
  }
  const int r = cookie ? sd_bus_reply_method_return(call, "u", *cookie)
                       : sd_bus_reply_method_return(call, "");
  changed();
  return r;
}

// The message goes along with the reason because its sender becomes the holder. `why` points into
// the message; the string built from it is a copy.
int ControlServer::onHold(sd_bus_message* m, void* self, sd_bus_error* error) {
  const char* why = nullptr;
  if (const int r = sd_bus_message_read(m, "s", &why); r < 0) return r;
  std::uint32_t cookie = 0;
  const BusHolds::Result result = server(self).holds_.hold(m, why ? why : "", cookie);
  return server(self).answerHold(m, result, &cookie, error);
}

// The descriptor read with "h" still belongs to the message, which closes it when freed. It must
// not be closed here, and a hold that outlasts this call needs a duplicate.
int ControlServer::onHoldWhileProcess(sd_bus_message* m, void* self, sd_bus_error* error) {
  int pidfd = -1;
  const char* why = nullptr;
  if (const int r = sd_bus_message_read(m, "hs", &pidfd, &why); r < 0) return r;
  std::uint32_t cookie = 0;
  const BusHolds::Result result =
      server(self).holds_.holdWhileProcess(m, pidfd, why ? why : "", cookie);
  return server(self).answerHold(m, result, &cookie, error);
}

// Takes the message too, so that the sender can be checked against the holder of the cookie.
int ControlServer::onRelease(sd_bus_message* m, void* self, sd_bus_error* error) {
  std::uint32_t cookie = 0;
  if (const int r = sd_bus_message_read(m, "u", &cookie); r < 0) return r;
  const BusHolds::Result result = server(self).holds_.release(m, cookie);
  return server(self).answerHold(m, result, nullptr, error);
}

// The range is left to `control_`, whose `invalid` becomes an invalid-arguments error. Zero is a
// meaningful value: the command-line client sends 0.0 for startForever.
int ControlServer::onStart(sd_bus_message* m, void* self, sd_bus_error* error) {
  double minutes = 0;
  if (const int r = sd_bus_message_read(m, "d", &minutes); r < 0) return r;
  return server(self).answer(m, server(self).control_.start(minutes), error);
}

int ControlServer::onStartDefault(sd_bus_message* m, void* self, sd_bus_error* error) {
  return server(self).answer(m, server(self).control_.startDefault(), error);
}

int ControlServer::onStartUntil(sd_bus_message* m, void* self, sd_bus_error* error) {
  double instant = 0;
  if (const int r = sd_bus_message_read(m, "d", &instant); r < 0) return r;
  // The instant is judged against the clock at the time the call is handled, not when the caller
  // worked it out.
  return server(self).answer(m, server(self).control_.startUntil(instant, currentTime()), error);
}

int ControlServer::onStop(sd_bus_message* m, void* self, sd_bus_error* error) {
  return server(self).answer(m, server(self).control_.stop(), error);
}

int ControlServer::onToggle(sd_bus_message* m, void* self, sd_bus_error* error) {
  return server(self).answer(m, server(self).control_.toggle(), error);
}

int ControlServer::onExtend(sd_bus_message* m, void* self, sd_bus_error* error) {
  double minutes = 0;
  if (const int r = sd_bus_message_read(m, "d", &minutes); r < 0) return r;
  return server(self).answer(m, server(self).control_.extend(minutes), error);
}

int ControlServer::onSetDisplay(sd_bus_message* m, void* self, sd_bus_error* error) {
  // sd-bus stores a "b" as a whole int; reading into a bool would write past it.
  int on = 0;
  if (const int r = sd_bus_message_read(m, "b", &on); r < 0) return r;
  return server(self).answer(m, server(self).control_.setDisplay(on != 0), error);
}

// One getter for all six properties, called once for each, so a GetAll builds the state six times.
// Display is the fall-through at the end: a new property needs its own branch, or it would be
// answered with the display flag.
int ControlServer::onProperty(sd_bus*, const char*, const char*, const char* property,
                              sd_bus_message* reply, void* self, sd_bus_error*) {
  const ControlState s = server(self).control_.state();
  if (std::strcmp(property, "Look") == 0)
    return sd_bus_message_append(reply, "s", std::string(name(s.look)).c_str());
  if (std::strcmp(property, "Failed") == 0) return sd_bus_message_append(reply, "b", s.failed);
  if (std::strcmp(property, "Text") == 0) return sd_bus_message_append(reply, "s", s.text.c_str());
  if (std::strcmp(property, "End") == 0) return sd_bus_message_append(reply, "d", s.end);
  if (std::strcmp(property, "Automatic") == 0)
    return sd_bus_message_append(reply, "s", s.automatic.c_str());
  return sd_bus_message_append(reply, "b", s.display);
}

}  // namespace kr
