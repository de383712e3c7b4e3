// How a request for an inhibition lives, section by section: it is asked
// (each mechanism in turn, after looking up who owns the service's name),
// answered (granted, refused, or late), held, watched (the granting
// connection may leave), taken over (by a service earlier in the order that
// came back), confirmed (logind still lists our locks) and released.

#include "linux/inhibit/desktop_assertions.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include "base/log.h"

namespace kr {

// One request for a type and name, walking through the mechanisms in order.
struct DesktopAssertions::Request {
  DesktopAssertions* self = nullptr;
  std::string type;
  std::string name;
  std::size_t at = 0;     // the mechanism being asked
  sd_bus* bus = nullptr;  // where the call in flight went
  std::string owner;      // the connection its Inhibit went to
  BusSlot call;
  EventSource deadline;  // when an Inhibit stops being waited for
  bool late = false;     // only its answer is awaited; the request moved on
  // The mechanisms found not running: one that is back by the time the
  // request is granted by a later one is asked then.
  std::vector<std::size_t> absent;
  std::vector<std::string> answers;  // "service: answer", for the log
};

// A request to a service that came back, earlier in the order than the one
// whose grant identifier `id` stands for now.
struct DesktopAssertions::Upgrade {
  DesktopAssertions* self = nullptr;
  std::uint32_t id = 0;
  const Mechanism* via = nullptr;  // the mechanism asked
  std::string name;
  std::string owner;  // the connection asked
  sd_bus* bus = nullptr;
  BusSlot call;
};

namespace {

using Via = InhibitMechanism::Via;

// sd-bus's "no timeout": an Inhibit call stays open until it is answered,
// so that its grant is never lost; our own deadline moves the request on.
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

std::string answerOf(const InhibitMechanism& m, std::string_view what) {
  return std::string(m.service) + ": " + std::string(what);
}

// Sends `request` on `bus`, its answer going to `handler`; the slot on
// success, else null with the cause in `error`.
BusSlot callAsync(sd_bus* bus, sd_bus_message* request, sd_bus_message_handler_t handler,
                  void* userdata, std::uint64_t timeoutUsec, int& error) {
  sd_bus_slot* slot = nullptr;
  error = sd_bus_call_async(bus, &slot, request, handler, userdata, timeoutUsec);
  if (error < 0) return nullptr;
  return BusSlot(slot);
}

}  // namespace

DesktopAssertions::DesktopAssertions(sd_bus* session, sd_bus* system)
    : DesktopAssertions(session, system, Handlers{}) {}

DesktopAssertions::DesktopAssertions(sd_bus* session, sd_bus* system, Handlers handlers)
    : session_(session), system_(system), handlers_(std::move(handlers)) {
  watch(session_, false);
  watch(system_, true);
}

DesktopAssertions::~DesktopAssertions() {
  requests_.clear();
  late_.clear();
  upgrades_.clear();
  for (Inhibition& held : held_) uninhibit(held);
}

sd_bus* DesktopAssertions::busFor(const Mechanism& m) const {
  return m.via == Via::logind ? system_ : session_;
}

bool DesktopAssertions::following(sd_bus* bus) const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [bus](const auto& w) { return w->bus() == bus && w->complete(); });
}

void DesktopAssertions::unsent(const std::string& what, int r) {
  if (closedBus(nullptr, r)) return;
  // Once per change: a call that cannot be sent at every check is news once.
  auto [it, first] = unsent_.try_emplace(what, r);
  if (!first && it->second == r) return;
  it->second = r;
  log::warning(r, what);
}

void DesktopAssertions::sent(const std::string& what) {
  if (!unsent_.empty()) unsent_.erase(what);
}

// ---- Asking ----------------------------------------------------------------

std::uint32_t DesktopAssertions::create(std::string_view type, std::string_view name) {
  if (const std::uint32_t id = claim(type, name)) return id;
  if (asking(type, name)) return 0;  // on its way
  startRequest(type, name);
  return 0;
}

std::uint32_t DesktopAssertions::claim(std::string_view type, std::string_view name) {
  for (Inhibition& held : held_) {
    if (held.claimed || held.via->type != type || held.name != name) continue;
    held.claimed = true;
    return held.id;
  }
  return 0;
}

bool DesktopAssertions::asking(std::string_view type, std::string_view name) const {
  return std::any_of(requests_.begin(), requests_.end(),
                     [&](const auto& r) { return r->type == type && r->name == name; });
}

void DesktopAssertions::startRequest(std::string_view type, std::string_view name) {
  auto request = std::make_unique<Request>();
  request->self = this;
  request->type = std::string(type);
  request->name = std::string(name);
  requests_.push_back(std::move(request));
  advance(*requests_.back());
}

// Asks the next mechanism, from r.at on, that can be asked; ends the request
// (destroying r) when none is left.
void DesktopAssertions::advance(Request& r) {
  for (; r.at < kInhibitMechanisms.size(); ++r.at) {
    const Mechanism& m = kInhibitMechanisms[r.at];
    if (m.type != r.type) continue;
    if (!busFor(m)) {
      r.answers.push_back(answerOf(m, "not running (no bus)"));
      continue;
    }
    const auto known = owners_.find(m.service);
    if (known == owners_.end()) {
      if (sendLookup(r, m)) return;
      continue;  // the answer is noted
    }
    if (known->second.empty()) {
      r.answers.push_back(answerOf(m, "not running"));
      r.absent.push_back(r.at);
      continue;
    }
    if (sendInhibit(r, m, known->second)) return;
  }
  finish(r, std::nullopt);
}

// Asks the bus daemon who owns m's service; false, with the answer noted,
// when it was not sent.
bool DesktopAssertions::sendLookup(Request& r, const Mechanism& m) {
  sd_bus* bus = busFor(m);
  const std::string what = std::string("cannot ask who owns ") + m.service;
  int error = 0;
  BusMessage request = newDaemonCall(bus, "GetNameOwner", m.service, &error);
  if (request)
    r.call = callAsync(bus, request.get(), &DesktopAssertions::onLookupReply, &r, kCallTimeoutUsec,
                       error);
  if (!r.call) {
    unsent(what, error);
    r.answers.push_back(answerOf(m, "could not be asked"));
    return false;
  }
  sent(what);
  r.bus = bus;
  return true;
}

// Sends the Inhibit call; false, with the answer noted, when it was not sent.
bool DesktopAssertions::sendInhibit(Request& r, const Mechanism& m, const std::string& owner) {
  // That connection still owes the answer to the same request: asked again,
  // it could grant twice. Its answer is taken up or released when it comes.
  for (const auto& l : late_) {
    if (l->at == r.at && l->type == r.type && l->name == r.name && l->owner == owner) {
      r.answers.push_back(answerOf(m, "no answer in time"));
      return false;
    }
  }
  sd_bus* bus = busFor(m);
  const std::string what = "cannot ask " + std::string(m.service) + " for " + r.type;
  // Sent to the connection that owns the name now: if that one goes, the
  // call fails instead of reaching a newcomer.
  int error = 0;
  BusMessage request = newInhibitCall(bus, m, owner.c_str(), r.name, &error);
  sd_event_source* timer = nullptr;
  if (request) {
    error =
        sd_event_add_time_relative(sd_bus_get_event(bus), &timer, CLOCK_MONOTONIC, kCallTimeoutUsec,
                                   0, &DesktopAssertions::onInhibitDeadline, &r);
    if (error >= 0) r.deadline.reset(timer);
  }
  if (r.deadline)
    r.call =
        callAsync(bus, request.get(), &DesktopAssertions::onInhibitReply, &r, kNoTimeout, error);
  if (!r.call) {
    r.deadline.reset();
    unsent(what, error);
    r.answers.push_back(answerOf(m, "could not be asked"));
    return false;
  }
  sent(what);
  r.bus = bus;
  r.owner = owner;
  return true;
}

// ---- Answers ---------------------------------------------------------------

int DesktopAssertions::onLookupReply(sd_bus_message* m, void* request, sd_bus_error*) {
  auto& r = *static_cast<Request*>(request);
  DesktopAssertions& self = *r.self;
  r.call.reset();
  const Mechanism& mech = kInhibitMechanisms[r.at];
  const sd_bus_error* e = sd_bus_message_get_error(m);
  const char* owner = nullptr;
  if (e && sd_bus_error_has_name(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
    r.answers.push_back(answerOf(mech, "not running"));
    r.absent.push_back(r.at);
  } else if (e || sd_bus_message_read(m, "s", &owner) < 0 || !owner || !*owner) {
    r.answers.push_back(answerOf(mech, "owner unknown, " + failure(e)));
  } else {
    // Later changes reach the watch after this answer, so it stays current.
    if (self.following(r.bus)) self.owners_[mech.service] = owner;
    if (self.sendInhibit(r, mech, owner)) return 0;
  }
  ++r.at;
  self.advance(r);
  return 0;
}

std::optional<DesktopAssertions::Inhibition> DesktopAssertions::grantIn(sd_bus_message* reply,
                                                                        const Mechanism& m,
                                                                        const std::string& name,
                                                                        std::string& answer) {
  std::optional<InhibitGrant> grant = readGrant(reply, m, answer);
  if (!grant) return std::nullopt;
  Inhibition granted;
  granted.via = &m;
  granted.name = name;
  granted.owner = std::move(grant->owner);
  granted.cookie = grant->cookie;
  granted.lock = std::move(grant->lock);
  return granted;
}

int DesktopAssertions::onInhibitReply(sd_bus_message* m, void* request, sd_bus_error*) {
  auto& r = *static_cast<Request*>(request);
  DesktopAssertions& self = *r.self;
  r.call.reset();
  r.deadline.reset();
  const Mechanism& mech = kInhibitMechanisms[r.at];
  std::string answer;
  std::optional<Inhibition> granted = grantIn(m, mech, r.name, answer);
  if (r.late) {
    self.lateAnswer(r, std::move(granted));
    return 0;
  }
  if (granted) {
    r.answers.push_back(answerOf(mech, "granted"));
    self.finish(r, std::move(granted));
    return 0;
  }
  r.answers.push_back(answerOf(mech, answer));
  ++r.at;
  self.advance(r);
  return 0;
}

int DesktopAssertions::onInhibitDeadline(sd_event_source*, std::uint64_t, void* request) {
  auto& r = *static_cast<Request*>(request);
  r.self->moveOn(r);
  return 0;
}

// The service did not answer in time: the request goes on with the next
// mechanism in a new request, while r keeps its call open and waits, in
// late_, for the answer.
void DesktopAssertions::moveOn(Request& r) {
  r.deadline.reset();
  r.late = true;
  auto next = std::make_unique<Request>();
  next->self = this;
  next->type = r.type;
  next->name = r.name;
  next->at = r.at + 1;
  next->answers = std::move(r.answers);
  next->answers.push_back(answerOf(kInhibitMechanisms[r.at], "no answer in time"));
  auto it = std::find_if(requests_.begin(), requests_.end(),
                         [&r](const auto& p) { return p.get() == &r; });
  late_.push_back(std::move(*it));
  requests_.erase(it);
  requests_.push_back(std::move(next));
  advance(*requests_.back());
}

void DesktopAssertions::lateAnswer(Request& r, std::optional<Inhibition> granted) {
  const std::string type = r.type;
  const std::string name = r.name;
  const Mechanism& mech = kInhibitMechanisms[r.at];
  // r is gone from here on.
  std::erase_if(late_, [&r](const auto& p) { return p.get() == &r; });
  if (!granted) return;
  // Without an owner to ask, nobody would claim it.
  if (!handlers_.changed) {
    uninhibit(*granted);
  } else if (offer(std::move(*granted)) != 0) {
    report(type, name, true, {answerOf(mech, "granted late")});
    return;
  }
  log::detail(type + " for " + name + " from " + mech.service +
              " arrived late when no longer wanted; released");
}

void DesktopAssertions::finish(Request& r, std::optional<Inhibition> granted) {
  const std::string type = r.type;
  const std::string name = r.name;
  const std::vector<std::size_t> absent = std::move(r.absent);
  report(type, name, granted.has_value(), r.answers);
  // r is gone from here on.
  std::erase_if(requests_, [&r](const auto& p) { return p.get() == &r; });
  if (!granted) {
    if (handlers_.refused) handlers_.refused();
    return;
  }
  if (!handlers_.changed) {
    // Kept for the next create() or claim().
    keep(std::move(*granted));
    return;
  }
  const std::uint32_t id = offer(std::move(*granted));
  if (id == 0) {
    log::detail(type + " for " + name + " arrived when no longer wanted; released");
    return;
  }
  askReturned(id, absent);
}

void DesktopAssertions::report(std::string_view type, std::string_view name, bool granted,
                               const std::vector<std::string>& answers) {
  std::string asked;
  for (const std::string& a : answers) asked += (asked.empty() ? "" : "; ") + a;
  if (asked.empty()) asked = "no service offers it";
  const std::string line = std::string(type) + " for " + std::string(name) +
                           (granted ? " held: " : " not granted: ") + asked;
  // Warn once per change of outcome: a refusal that repeats at every check
  // is news only the first time, and so is the grant that ends it.
  std::string outcome = granted ? "granted" : asked;
  auto [it, first] = outcomes_.try_emplace(std::string(type), outcome);
  const bool news = first ? !granted : it->second != outcome;
  it->second = std::move(outcome);
  if (news)
    log::warning(line);
  else
    log::detail(line);
}

// ---- Holding ---------------------------------------------------------------

std::uint32_t DesktopAssertions::keep(Inhibition granted) {
  granted.id = nextId();
  granted.serial = ++serial_;
  granted.claimed = false;
  held_.push_back(std::move(granted));
  return held_.back().id;
}

std::uint32_t DesktopAssertions::offer(Inhibition granted) {
  const std::uint32_t id = keep(std::move(granted));
  // The owner re-applies and claims it through create() if it wants that
  // kind and holds none (the Keeper never asks for a kind it holds).
  handlers_.changed();
  auto it =
      std::find_if(held_.begin(), held_.end(), [id](const Inhibition& h) { return h.id == id; });
  if (it == held_.end() || it->claimed) return id;
  // Nobody took it: the session ended or that kind is no longer wanted.
  uninhibit(*it);
  held_.erase(it);
  return 0;
}

std::uint32_t DesktopAssertions::nextId() {
  for (;;) {
    if (++lastId_ == 0) continue;
    bool taken = false;
    for (const Inhibition& held : held_) taken = taken || held.id == lastId_;
    if (!taken) return lastId_;
  }
}

bool DesktopAssertions::holds(std::uint32_t id) const {
  return id != 0 && std::any_of(held_.begin(), held_.end(),
                                [id](const Inhibition& h) { return h.id == id && h.claimed; });
}

namespace {

// A question that mine() waits for the answer to.
struct Question {
  BusSlot call;
  bool answered = false;
};

// Who owns a service's name now.
struct OwnerQuestion : Question {
  const char* service = nullptr;
  std::string owner;  // empty: nobody, or no answer
};

// Which block locks logind lists for this process.
struct LocksQuestion : Question {
  std::optional<LogindLocks> locks;
};

int onOwnerAnswer(sd_bus_message* m, void* question, sd_bus_error*) {
  auto& q = *static_cast<OwnerQuestion*>(question);
  q.answered = true;
  const char* owner = nullptr;
  if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "s", &owner) > 0 &&
      owner)
    q.owner = owner;
  return 0;
}

int onLocksAnswer(sd_bus_message* m, void* question, sd_bus_error*) {
  auto& q = *static_cast<LocksQuestion*>(question);
  q.answered = true;
  q.locks = readLogindLocks(m, static_cast<std::uint32_t>(::getpid()));
  return 0;
}

}  // namespace

std::vector<std::string> DesktopAssertions::mine() {
  // One question per service held by cookie, one to logind for all locks.
  std::vector<std::unique_ptr<OwnerQuestion>> owners;
  LocksQuestion locks;
  std::vector<sd_event*> loops;
  std::vector<Question*> asked;
  const auto send = [&](sd_bus* bus, BusMessage request, sd_bus_message_handler_t handler,
                        Question& q) {
    int error = 0;
    if (request) q.call = callAsync(bus, request.get(), handler, &q, kCallTimeoutUsec, error);
    if (!q.call) return;  // not confirmed
    asked.push_back(&q);
    sd_event* loop = sd_bus_get_event(bus);
    if (std::find(loops.begin(), loops.end(), loop) == loops.end()) loops.push_back(loop);
  };
  bool anyLock = false;
  for (const Inhibition& held : held_) {
    const Mechanism& m = *held.via;
    if (m.via == Via::logind) {
      anyLock = true;
      continue;
    }
    const bool known = std::any_of(owners.begin(), owners.end(),
                                   [&m](const auto& q) { return q->service == m.service; });
    if (known || !session_) continue;
    auto& q = owners.emplace_back(std::make_unique<OwnerQuestion>());
    q->service = m.service;
    send(session_, newDaemonCall(session_, "GetNameOwner", m.service), &onOwnerAnswer, *q);
  }
  if (anyLock && system_) send(system_, newListInhibitorsCall(system_), &onLocksAnswer, locks);
  runUntil(
      loops,
      [&asked] {
        return std::all_of(asked.begin(), asked.end(),
                           [](const Question* q) { return q->answered; });
      },
      kCallTimeoutUsec);

  std::vector<std::string> kinds;
  LogindLocks listed = locks.locks.value_or(LogindLocks{});
  for (const Inhibition& held : held_) {
    const Mechanism& m = *held.via;
    if (m.via == Via::logind) {
      // Only as many as logind lists and we still hold: logind may list a
      // lock for a moment after its descriptor was closed.
      int* count = listed.of(m.what);
      if (!count || *count == 0) continue;
      --*count;
    } else {
      const auto q = std::find_if(owners.begin(), owners.end(),
                                  [&m](const auto& o) { return o->service == m.service; });
      if (q == owners.end() || (*q)->owner.empty() || (*q)->owner != held.owner) continue;
    }
    kinds.emplace_back(m.type);
  }
  return kinds;
}

// ---- Watching the granting services ----------------------------------------

void DesktopAssertions::watch(sd_bus* bus, bool system) {
  if (!bus) return;
  std::vector<std::string> names;
  for (const Mechanism& m : kInhibitMechanisms) {
    if ((m.via == Via::logind) != system) continue;
    if (std::find(names.begin(), names.end(), m.service) == names.end())
      names.emplace_back(m.service);
  }
  watches_.push_back(std::make_unique<NameOwnerWatch>(
      bus, std::move(names), "the desktop services",
      [this, bus](const std::string& service, const std::string& oldOwner,
                  const std::string& newOwner) { ownerChanged(bus, service, oldOwner, newOwner); },
      // Without the subscription, owners seen once may go stale: they are
      // looked up for each request instead.
      [this, bus] {
        for (const Mechanism& m : kInhibitMechanisms)
          if (busFor(m) == bus) owners_.erase(m.service);
      }));
}

void DesktopAssertions::ownerChanged(sd_bus* bus, const std::string& service,
                                     const std::string& oldOwner, const std::string& newOwner) {
  if (following(bus)) owners_[service] = newOwner;
  // The connection that granted these has let go of the name: a restarted
  // service forgot them.
  const auto grantedByOld = [&](const Inhibition& h) {
    return !oldOwner.empty() && busFor(*h.via) == bus && service == h.via->service &&
           h.owner == oldOwner;
  };
  const bool lost = drop(grantedByOld, service + " left the bus");
  if (!newOwner.empty()) askEarlier(bus, service, newOwner);
  if (lost) notifyChanged();
}

bool DesktopAssertions::drop(const std::function<bool(const Inhibition&)>& gone,
                             std::string_view why) {
  bool any = false;
  for (auto it = held_.begin(); it != held_.end();) {
    if (!gone(*it)) {
      ++it;
      continue;
    }
    log::warning(std::string(it->via->type) + " for " + it->name + " is no longer held (" +
                 std::string(why) + "); asking again");
    // The old connection may still be there (the name was handed over): it
    // should let go too.
    uninhibit(*it);
    // The next refusal of this kind is news again.
    outcomes_.erase(std::string(it->via->type));
    it = held_.erase(it);
    any = true;
  }
  return any;
}

void DesktopAssertions::notifyChanged() {
  if (handlers_.changed) handlers_.changed();
}

void DesktopAssertions::setSystemBus(sd_bus* system) {
  if (system == system_) return;
  // Calls on the old bus will never be answered now: each such request goes
  // on with its next mechanism (or ends).
  std::erase_if(watches_, [this](const auto& w) { return w->bus() == system_; });
  std::erase_if(late_, [this](const auto& l) { return l->bus == system_; });
  std::erase_if(upgrades_, [this](const auto& u) { return u->bus == system_; });
  listing_.reset();
  for (const Mechanism& m : kInhibitMechanisms)
    if (m.via == Via::logind) owners_.erase(m.service);
  sd_bus* old = system_;
  system_ = system;
  const bool lost = drop([](const Inhibition& h) { return h.via->via == Via::logind; },
                         "the system bus went away");
  watch(system_, true);
  std::vector<Request*> stalled;
  for (const auto& r : requests_)
    if (r->call && r->bus == old) stalled.push_back(r.get());
  for (Request* r : stalled) {
    r->call.reset();
    r->deadline.reset();
    r->answers.push_back(answerOf(kInhibitMechanisms[r->at], "the system bus went away"));
    ++r->at;
    advance(*r);
  }
  if (lost) notifyChanged();
}

// ---- Going back to a service that came back --------------------------------

void DesktopAssertions::askEarlier(sd_bus* bus, const std::string& service,
                                   const std::string& owner) {
  for (const Mechanism& m : kInhibitMechanisms)
    if (busFor(m) == bus && service == m.service) askToTakeOver(m, owner);
}

void DesktopAssertions::askToTakeOver(const Mechanism& m, const std::string& owner) {
  for (const Inhibition& h : held_)
    if (h.claimed && h.via->type == m.type && rankOf(*h.via) > rankOf(m)) sendUpgrade(h, m, owner);
}

void DesktopAssertions::askReturned(std::uint32_t id, const std::vector<std::size_t>& absent) {
  const auto held =
      std::find_if(held_.begin(), held_.end(), [id](const Inhibition& h) { return h.id == id; });
  if (held == held_.end()) return;
  for (const std::size_t at : absent) {
    const Mechanism& m = kInhibitMechanisms[at];
    const auto known = owners_.find(m.service);
    if (known != owners_.end() && !known->second.empty() && rankOf(m) < rankOf(*held->via))
      sendUpgrade(*held, m, known->second);
  }
}

void DesktopAssertions::askEarlierAgain() {
  // A refusal by a connection that is gone says nothing any more.
  std::erase_if(refusedUpgrades_, [this](const Refusal& r) {
    const auto known = owners_.find(r.via->service);
    return known == owners_.end() || known->second != r.owner;
  });
  for (const Mechanism& m : kInhibitMechanisms) {
    const auto known = owners_.find(m.service);
    if (known == owners_.end() || known->second.empty()) continue;
    const bool refusedBefore =
        std::any_of(refusedUpgrades_.begin(), refusedUpgrades_.end(),
                    [&](const Refusal& r) { return r.via == &m && r.owner == known->second; });
    if (!refusedBefore) askToTakeOver(m, known->second);
  }
}

void DesktopAssertions::sendUpgrade(const Inhibition& held, const Mechanism& m,
                                    const std::string& owner) {
  // Asked twice for the same grant, that connection would grant twice.
  for (const auto& u : upgrades_)
    if (u->id == held.id && u->via == &m && u->owner == owner) return;
  sd_bus* bus = busFor(m);
  auto u = std::make_unique<Upgrade>();
  u->self = this;
  u->id = held.id;
  u->via = &m;
  u->name = held.name;
  u->owner = owner;
  u->bus = bus;
  const std::string what =
      "cannot ask " + std::string(m.service) + " to take over " + std::string(m.type);
  int error = 0;
  BusMessage request = newInhibitCall(bus, m, owner.c_str(), held.name, &error);
  // Open until answered, as every Inhibit: a grant is never left behind.
  // Meanwhile the later service holds the kind.
  if (request)
    u->call = callAsync(bus, request.get(), &DesktopAssertions::onUpgradeReply, u.get(), kNoTimeout,
                        error);
  if (!u->call) {
    unsent(what, error);
    return;
  }
  sent(what);
  upgrades_.push_back(std::move(u));
}

int DesktopAssertions::onUpgradeReply(sd_bus_message* m, void* upgrade, sd_bus_error*) {
  auto& u = *static_cast<Upgrade*>(upgrade);
  u.call.reset();
  std::string answer;
  std::optional<Inhibition> granted = grantIn(m, *u.via, u.name, answer);
  // A service that takes its name before it serves (xfce4-power-manager)
  // answers that the object or method is not there yet.
  u.self->upgraded(u, std::move(granted), answer, notServingYet(sd_bus_message_get_error(m)));
  return 0;
}

void DesktopAssertions::upgraded(Upgrade& u, std::optional<Inhibition> granted,
                                 const std::string& answer, bool notReady) {
  const std::uint32_t id = u.id;
  const Mechanism& mech = *u.via;
  const std::string owner = u.owner;
  // u is gone from here on.
  std::erase_if(upgrades_, [&u](const auto& p) { return p.get() == &u; });
  auto it =
      std::find_if(held_.begin(), held_.end(), [id](const Inhibition& h) { return h.id == id; });
  if (!granted) {
    if (!notReady) refusedUpgrades_.push_back({&mech, owner});
    if (it != held_.end())
      log::detail(std::string(mech.type) + " for " + it->name + " not taken over by " +
                  mech.service + " (" + answer + "); " + it->via->service + " keeps it");
    return;
  }
  // Released or lost meanwhile, or already taken over by a service at
  // least as early: this grant is not needed.
  if (it == held_.end() || !it->claimed || rankOf(*it->via) <= rankOf(mech)) {
    uninhibit(*granted);
    return;
  }
  // The identifier stays, so its owner sees the kind held throughout.
  granted->id = id;
  granted->serial = ++serial_;
  Inhibition later = std::exchange(*it, std::move(*granted));
  uninhibit(later);
  report(mech.type, it->name, true,
         {answerOf(mech, "granted again"), answerOf(*later.via, "released")});
}

// ---- Confirming what logind holds ------------------------------------------

void DesktopAssertions::confirm() {
  askEarlierAgain();
  if (!system_ || listing_) return;
  const bool anyLock = std::any_of(held_.begin(), held_.end(),
                                   [](const Inhibition& h) { return h.via->via == Via::logind; });
  if (!anyLock) return;
  const std::string what = "cannot ask logind which locks it holds";
  int error = 0;
  BusMessage request = newListInhibitorsCall(system_, &error);
  if (request)
    listing_ = callAsync(system_, request.get(), &DesktopAssertions::onLocksListed, this,
                         kCallTimeoutUsec, error);
  if (!listing_) {
    unsent(what, error);
    return;
  }
  sent(what);
  listedUpTo_ = serial_;
}

int DesktopAssertions::onLocksListed(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& d = *static_cast<DesktopAssertions*>(self);
  d.listing_.reset();
  // No answer is no proof of a loss; logind leaving the bus is seen anyway.
  std::optional<LogindLocks> listed = readLogindLocks(m, static_cast<std::uint32_t>(::getpid()));
  if (!listed) return 0;
  const std::uint64_t upTo = d.listedUpTo_;
  const bool lost = d.drop(
      [&](const Inhibition& h) {
        // Only locks that existed when logind was asked; each listed lock
        // confirms one of ours.
        if (h.via->via != Via::logind || h.serial > upTo) return false;
        int* count = listed->of(h.via->what);
        if (count && *count > 0) {
          --*count;
          return false;
        }
        return true;
      },
      "logind does not list it");
  if (lost) d.notifyChanged();
  return 0;
}

// ---- Releasing -------------------------------------------------------------

void DesktopAssertions::release(std::uint32_t id) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->id != id) continue;
    uninhibit(*it);
    held_.erase(it);
    return;
  }
}

void DesktopAssertions::uninhibit(Inhibition& held) {
  if (held.via->via == Via::logind) {
    held.lock.reset();
    return;
  }
  if (held.owner.empty() || !session_) return;
  // A release never waits: its answer changes nothing. One that cannot be
  // sent is let go with the granting connection, which the service watches.
  const std::string what =
      "cannot release " + std::string(held.via->type) + " at " + held.via->service;
  int error = 0;
  BusMessage request =
      newUninhibitCall(session_, *held.via, held.owner.c_str(), held.cookie, &error);
  if (request) error = sd_bus_send(session_, request.get(), nullptr);
  if (error < 0 && !closedBus(session_, error)) log::warning(error, what);
}

}  // namespace kr
