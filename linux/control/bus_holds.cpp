#include "linux/control/bus_holds.h"

#include <cerrno>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include "base/log.h"
#include "linux/bus/services.h"
#include "linux/control/interface.h"
#include "linux/os/process_fd.h"

namespace kr {
namespace {

constexpr char kFollowCaller[] = "cannot follow a caller that holds";

std::string senderOf(sd_bus_message* call) {
  const char* sender = sd_bus_message_get_sender(call);
  return sender ? sender : "";
}

// A descriptor is the lowest one free: when that lies within the reserve at
// the top of the limit, fewer than the reserve are left.
bool reserveReached(int fd) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return static_cast<long>(fd) + BusHolds::kReservedDescriptors >=
         static_cast<long>(limit.rlim_cur);
}

}  // namespace

BusHolds::BusHolds(sd_bus* bus, Control& control) : bus_(bus), control_(control) {}

// The application is on its way out: its watches go without telling
// anyone, since nothing is left to keep awake.
BusHolds::~BusHolds() = default;

std::uint32_t BusHolds::freshCookie() {
  while (next_ == 0 || holds_.contains(next_)) ++next_;
  return next_++;
}

bool BusHolds::full(const std::string& holder) const {
  if (holds_.size() >= kMaxHolds) return true;
  std::size_t n = 0;
  for (const auto& [cookie, hold] : holds_) n += hold->holder == holder;
  return n >= kMaxPerCaller;
}

BusHolds::Result BusHolds::hold(sd_bus_message* call, const std::string& why,
                                std::uint32_t& cookie) {
  const std::string holder = senderOf(call);
  if (!validHoldReason(why) || holder.empty()) return Result::invalid;
  if (full(holder)) return Result::tooMany;
  if (!track(holder)) return Result::invalid;
  cookie = freshCookie();
  holds_.emplace(cookie, std::make_unique<Hold>(
                             Hold{this, cookie, holder, SourceKind::caller, Fd(), EventSource()}));
  control_.holdBegan({SourceKind::caller, cookie}, why);
  return Result::ok;
}

BusHolds::Result BusHolds::holdWhileProcess(sd_bus_message* call, int pidfd, const std::string& why,
                                            std::uint32_t& cookie) {
  const std::string holder = senderOf(call);
  if (!validHoldReason(why) || holder.empty()) return Result::invalid;
  switch (checkProcess(pidfd)) {
    case ProcessCheck::alive: break;
    case ProcessCheck::ended: return Result::noProcess;
    case ProcessCheck::notAProcess: return Result::invalid;
  }
  if (full(holder)) return Result::tooMany;
  // The message owns its descriptor: the hold keeps a copy of its own.
  Fd own(fcntl(pidfd, F_DUPFD_CLOEXEC, 3));
  if (!own) return errno == EMFILE ? Result::tooMany : Result::invalid;
  if (reserveReached(own.get())) return Result::tooMany;
  auto hold =
      std::make_unique<Hold>(Hold{this, 0, holder, SourceKind::process, Fd(), EventSource()});
  // A pidfd turns readable when its process exits.
  sd_event_source* source = nullptr;
  if (const int r = sd_event_add_io(sd_bus_get_event(bus_), &source, own.get(), EPOLLIN,
                                    onProcessExit, hold.get());
      r < 0) {
    log::warning(r, "cannot follow the process of a hold");
    return Result::invalid;
  }
  hold->exit.reset(source);
  hold->pidfd = std::move(own);
  cookie = hold->cookie = freshCookie();
  holds_.emplace(cookie, std::move(hold));
  control_.holdBegan({SourceKind::process, cookie}, why);
  return Result::ok;
}

BusHolds::Result BusHolds::release(sd_bus_message* call, std::uint32_t cookie) {
  const auto it = holds_.find(cookie);
  if (it == holds_.end() || it->second->holder != senderOf(call)) return Result::invalid;
  end(cookie);
  return Result::ok;
}

bool BusHolds::track(const std::string& holder) {
  if (callers_.contains(holder)) return true;
  auto caller = std::make_unique<Caller>(Caller{this, holder, BusSlot(), BusSlot()});
  // A unique name changes owner once after it came: when its connection
  // goes, and it is never taken again.
  const std::string match = nameOwnerChangedRule(holder);
  caller->left = subscribe<kFollowCaller>(bus_, match.c_str(), onCallerLeft, caller.get());
  if (!caller->left) return false;
  // The bus daemon handles the subscription before the look-up: a caller
  // that left before either is told by the look-up, one that leaves after
  // by the signal.
  sd_bus_slot* slot = nullptr;
  if (const int r = sd_bus_call_method_async(bus_, &slot, kBusDaemon.destination, kBusDaemon.path,
                                             kBusDaemon.interface, "GetNameOwner", onCallerLookedUp,
                                             caller.get(), "s", holder.c_str());
      r < 0) {
    log::warning(r, kFollowCaller);
    return false;
  }
  caller->lookup.reset(slot);
  callers_.emplace(holder, std::move(caller));
  return true;
}

void BusHolds::end(std::uint32_t cookie) {
  const auto it = holds_.find(cookie);
  if (it == holds_.end()) return;
  const SourceKey key{it->second->kind, cookie};
  const std::string holder = it->second->holder;
  holds_.erase(it);
  // The caller's watch goes with its last plain hold.
  bool plainLeft = false;
  for (const auto& [c, h] : holds_)
    plainLeft |= h->holder == holder && h->kind == SourceKind::caller;
  if (!plainLeft) callers_.erase(holder);
  control_.holdEnded(key);
}

void BusHolds::callerGone(const std::string& name) {
  // Its process holds stay: they end with their processes.
  std::vector<std::uint32_t> ended;
  for (const auto& [cookie, h] : holds_)
    if (h->holder == name && h->kind == SourceKind::caller) ended.push_back(cookie);
  callers_.erase(name);
  for (const std::uint32_t cookie : ended) end(cookie);
}

void BusHolds::tellSetAside() {
  for (auto& [cookie, h] : holds_) {
    // A process hold's caller has handed it over and has nothing to learn.
    if (h->kind != SourceKind::caller || h->toldSetAside ||
        !control_.holdSetAside({h->kind, cookie}))
      continue;
    h->toldSetAside = true;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_signal(bus_, &raw, kControl.path, kControl.interface,
                                  kControlSetAsideSignal) < 0)
      continue;
    const BusMessage m(raw);
    // A caller that has left the bus meanwhile has nothing to learn either.
    if (sd_bus_message_set_destination(raw, h->holder.c_str()) < 0 ||
        sd_bus_message_append(raw, "u", cookie) < 0 || sd_bus_send(bus_, raw, nullptr) < 0)
      log::detail("cannot tell a caller that its hold was set aside");
  }
}

int BusHolds::onProcessExit(sd_event_source*, int, std::uint32_t, void* hold) {
  Hold& h = *static_cast<Hold*>(hold);
  h.owner->end(h.cookie);
  return 0;
}

int BusHolds::onCallerLeft(sd_bus_message*, void* caller, sd_bus_error*) {
  Caller& c = *static_cast<Caller*>(caller);
  // The name is copied: the caller's entry goes on the way.
  const std::string name = c.name;
  c.owner->callerGone(name);
  return 0;
}

int BusHolds::onCallerLookedUp(sd_bus_message* m, void* caller, sd_bus_error*) {
  Caller& c = *static_cast<Caller*>(caller);
  c.lookup.reset();
  // Only a plain "no owner" proves the caller gone; a failed look-up leaves
  // the signal to tell.
  const sd_bus_error* e = sd_bus_message_get_error(m);
  if (!e || !sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) return 0;
  const std::string name = c.name;
  c.owner->callerGone(name);
  return 0;
}

}  // namespace kr
