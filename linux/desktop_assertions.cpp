#include "linux/desktop_assertions.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "base/log.h"

namespace kr {

struct DesktopAssertions::Mechanism {
  enum class Via { gnomeSession, cookie, logind };
  std::string_view type;
  Via via;
  const char* service;
  const char* path;
  const char* interface;
  const char* uninhibit;
  const char* what;     // logind's lock kind
  std::uint32_t flags;  // what a GNOME session manager is asked to inhibit
};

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

// A subscription to NameOwnerChanged for the services of one bus.
struct DesktopAssertions::Watch {
  DesktopAssertions* self = nullptr;
  sd_bus* bus = nullptr;
  std::vector<BusSlot> slots;
  bool failed = false;  // owners seen on this bus may be stale
};

namespace {

using Mechanism = DesktopAssertions::Mechanism;
using Via = Mechanism::Via;

constexpr const char* kLogind = "org.freedesktop.login1";

// GNOME's inhibit flags for "suspending the session or computer" and for
// "the session being marked as idle" (which blanks and locks the screen).
constexpr std::uint32_t kGnomeInhibitSuspend = 4;
constexpr std::uint32_t kGnomeInhibitIdle = 8;

// In the order they are asked for each kind. GNOME's session manager comes
// first for the display too: its ScreenSaver interface is only a proxy in
// front of it (gsd-screensaver-proxy), which a session may lack.
constexpr std::array<Mechanism, 7> kMechanisms{{
    {kSystemAssertion, Via::gnomeSession, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit", nullptr, kGnomeInhibitSuspend},
    {kSystemAssertion, Via::cookie, "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit", nullptr, 0},
    {kSystemAssertion, Via::logind, kLogind, "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", nullptr, "sleep", 0},
    {kDisplayAssertion, Via::gnomeSession, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit", nullptr, kGnomeInhibitIdle},
    {kDisplayAssertion, Via::cookie, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
     "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, 0},
    {kDisplayAssertion, Via::cookie, "org.xfce.ScreenSaver", "/org/xfce/ScreenSaver",
     "org.xfce.ScreenSaver", "UnInhibit", nullptr, 0},
    {kDisplayAssertion, Via::logind, kLogind, "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", nullptr, "idle", 0},
}};

// What the desktops show in their lists of what keeps the machine awake.
std::string_view reasonFor(std::string_view type) {
  return type == kSystemAssertion ? "起きている" : "画面も起きている";
}

// sd-bus's "no timeout": an Inhibit call stays open until it is answered,
// so that its grant is never lost; our own deadline moves the request on.
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

bool attached(sd_bus* bus) { return bus && sd_bus_get_event(bus) != nullptr; }

BusMessage call(sd_bus* bus, sd_bus_message* m, BusError& error) {
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus, m, kCallTimeoutUsec, error.get(), &reply) < 0) return nullptr;
  return BusMessage(reply);
}

// How a failed call answered, in words for the log.
std::string failure(const sd_bus_error* e) {
  if (!e || !e->name) return "failed";
  const std::string_view name(e->name);
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) return "no answer in time";
  std::string out = "refused (" + printable(e->name);
  if (e->message && *e->message) out += ": " + printable(e->message);
  return out + ")";
}

// Counts the block locks that a ListInhibitors reply lists for this process,
// per lock kind.
struct LogindLocks {
  int sleep = 0;
  int idle = 0;
  int* of(std::string_view what) {
    if (what == "sleep") return &sleep;
    if (what == "idle") return &idle;
    return nullptr;
  }
};

bool readLogindLocks(sd_bus_message* r, LogindLocks& out) {
  if (sd_bus_message_enter_container(r, 'a', "(ssssuu)") < 0) return false;
  const auto self = static_cast<std::uint32_t>(::getpid());
  for (;;) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    std::uint32_t uid = 0, pid = 0;
    const int k = sd_bus_message_read(r, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
    if (k < 0) return false;
    if (k == 0) break;
    // Delay locks (the application's own sleep handling) keep nothing awake.
    if (pid != self || std::string_view(mode) != "block") continue;
    // One lock may cover several kinds: "sleep:idle".
    std::string_view kinds(what);
    while (!kinds.empty()) {
      const auto colon = kinds.find(':');
      if (int* count = out.of(kinds.substr(0, colon))) ++*count;
      kinds = colon == std::string_view::npos ? std::string_view() : kinds.substr(colon + 1);
    }
  }
  return true;
}

BusMessage newLogindCall(sd_bus* bus, const char* member) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, kLogind, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", member) < 0)
    return nullptr;
  return BusMessage(m);
}

bool listLogindLocks(sd_bus* bus, LogindLocks& out) {
  if (!bus) return false;
  BusMessage request = newLogindCall(bus, "ListInhibitors");
  if (!request) return false;
  BusError error;
  BusMessage reply = call(bus, request.get(), error);
  return reply && readLogindLocks(reply.get(), out);
}

// The Inhibit call of a mechanism, addressed to `destination`.
BusMessage inhibitCall(sd_bus* bus, const Mechanism& m, const char* destination,
                       std::string_view name) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, m.path, m.interface, "Inhibit") < 0)
    return nullptr;
  BusMessage request(raw);
  // A service that is not running is not started for this.
  if (sd_bus_message_set_auto_start(raw, 0) < 0) return nullptr;
  const std::string who(name);
  const std::string why(reasonFor(m.type));
  int r = 0;
  switch (m.via) {
    case Via::gnomeSession:
      r = sd_bus_message_append(raw, "susu", who.c_str(), std::uint32_t{0}, why.c_str(), m.flags);
      break;
    case Via::cookie: r = sd_bus_message_append(raw, "ss", who.c_str(), why.c_str()); break;
    case Via::logind:
      r = sd_bus_message_append(raw, "ssss", m.what, who.c_str(), why.c_str(), "block");
      break;
  }
  if (r < 0) return nullptr;
  return request;
}

// Takes what an Inhibit reply grants: logind's lock or a cookie.
bool readGrant(sd_bus_message* reply, const Mechanism& m, std::uint32_t& cookie, Fd& lock) {
  if (m.via == Via::logind) {
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) return false;
    // The reply owns the received descriptor and closes it with itself.
    lock = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return static_cast<bool>(lock);
  }
  return sd_bus_message_read(reply, "u", &cookie) >= 0;
}

std::string answerOf(const Mechanism& m, std::string_view what) {
  return std::string(m.service) + ": " + std::string(what);
}

// Where a mechanism stands in the order in which each kind is asked for.
std::size_t rank(const Mechanism& m) { return static_cast<std::size_t>(&m - kMechanisms.data()); }

}  // namespace

DesktopAssertions::DesktopAssertions(sd_bus* session, sd_bus* system, std::function<void()> changed,
                                     Mode mode)
    : session_(session), system_(system), changed_(std::move(changed)) {
  // In the background only when every bus given is served by a loop, which
  // delivers the answers; otherwise nobody would.
  background_ = mode == Mode::automatic && (session || system) && (!session || attached(session)) &&
                (!system || attached(system));
  if (!background_) return;
  watch(session_, false);
  watch(system_, true);
}

DesktopAssertions::~DesktopAssertions() {
  requests_.clear();
  late_.clear();
  for (Inhibition& held : held_) uninhibit(held);
}

sd_bus* DesktopAssertions::busFor(const Mechanism& m) const {
  return m.via == Via::logind ? system_ : session_;
}

// ---- Synchronous requests --------------------------------------------------

bool DesktopAssertions::offered(const Mechanism& m) const { return hasOwner(busFor(m), m.service); }

bool DesktopAssertions::inhibit(const Mechanism& m, std::string_view name, Inhibition& out,
                                std::string& answer) {
  sd_bus* bus = busFor(m);
  BusMessage request = inhibitCall(bus, m, m.service, name);
  if (!request) {
    answer = "could not be asked";
    return false;
  }
  BusError error;
  BusMessage reply = call(bus, request.get(), error);
  if (!reply) {
    answer = failure(error.get());
    return false;
  }
  if (!readGrant(reply.get(), m, out.cookie, out.lock)) {
    answer = "answered with something else than a grant";
    return false;
  }
  // Later calls go to this very connection, so that a cookie never reaches
  // a restarted service that may have handed the same number to someone else.
  const char* sender = sd_bus_message_get_sender(reply.get());
  out.owner = sender ? sender : nameOwner(bus, m.service);
  return true;
}

std::uint32_t DesktopAssertions::createNow(std::string_view type, std::string_view name) {
  std::vector<std::string> answers;
  for (const Mechanism& m : kMechanisms) {
    if (m.type != type) continue;
    if (!busFor(m) || !offered(m)) {
      answers.push_back(answerOf(m, "not running"));
      continue;
    }
    Inhibition held;
    held.via = &m;
    held.name = std::string(name);
    std::string answer;
    if (!inhibit(m, name, held, answer)) {
      answers.push_back(answerOf(m, answer));
      continue;
    }
    answers.push_back(answerOf(m, "granted"));
    report(type, name, true, answers);
    held.id = nextId();
    held.serial = ++serial_;
    held_.push_back(std::move(held));
    return held_.back().id;
  }
  report(type, name, false, answers);
  return 0;
}

// ---- Background requests ---------------------------------------------------

std::uint32_t DesktopAssertions::create(std::string_view type, std::string_view name) {
  if (!background_) return createNow(type, name);
  for (Inhibition& held : held_) {
    if (held.claimed || held.via->type != type || held.name != name) continue;
    held.claimed = true;
    return held.id;
  }
  if (asking(type, name)) return 0;  // on its way
  startRequest(type, name);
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
  for (; r.at < kMechanisms.size(); ++r.at) {
    const Mechanism& m = kMechanisms[r.at];
    if (m.type != r.type) continue;
    sd_bus* bus = busFor(m);
    if (!bus) {
      r.answers.push_back(answerOf(m, "not running (no bus)"));
      continue;
    }
    const auto known = owners_.find(m.service);
    if (known != owners_.end()) {
      if (known->second.empty()) {
        r.answers.push_back(answerOf(m, "not running"));
        r.absent.push_back(r.at);
        continue;
      }
      if (sendInhibit(r, m, known->second)) return;
      continue;  // the answer is noted
    }
    if (sendLookup(r, m)) return;
    r.answers.push_back(answerOf(m, "could not be asked"));
  }
  finish(r, std::nullopt);
}

bool DesktopAssertions::sendLookup(Request& r, const Mechanism& m) {
  sd_bus* bus = busFor(m);
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetNameOwner") < 0)
    return false;
  BusMessage request(raw);
  if (sd_bus_message_append(raw, "s", m.service) < 0) return false;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus, &slot, raw, &DesktopAssertions::onLookupReply, &r, kCallTimeoutUsec) <
      0)
    return false;
  r.call.reset(slot);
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
  // Sent to the connection that owns the name now: if that one goes, the
  // call fails instead of reaching a newcomer.
  BusMessage request = inhibitCall(bus, m, owner.c_str(), r.name);
  sd_event_source* timer = nullptr;
  sd_bus_slot* slot = nullptr;
  if (!request ||
      sd_event_add_time_relative(sd_bus_get_event(bus), &timer, CLOCK_MONOTONIC, kCallTimeoutUsec,
                                 0, &DesktopAssertions::onInhibitDeadline, &r) < 0) {
    r.answers.push_back(answerOf(m, "could not be asked"));
    return false;
  }
  r.deadline.reset(timer);
  if (sd_bus_call_async(bus, &slot, request.get(), &DesktopAssertions::onInhibitReply, &r,
                        kNoTimeout) < 0) {
    r.deadline.reset();
    r.answers.push_back(answerOf(m, "could not be asked"));
    return false;
  }
  r.call.reset(slot);
  r.bus = bus;
  r.owner = owner;
  return true;
}

int DesktopAssertions::onLookupReply(sd_bus_message* m, void* request, sd_bus_error*) {
  auto& r = *static_cast<Request*>(request);
  DesktopAssertions& self = *r.self;
  r.call.reset();
  const Mechanism& mech = kMechanisms[r.at];
  const sd_bus_error* e = sd_bus_message_get_error(m);
  const char* owner = nullptr;
  if (e && sd_bus_error_has_name(e, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
    r.answers.push_back(answerOf(mech, "not running"));
    r.absent.push_back(r.at);
  } else if (e || sd_bus_message_read(m, "s", &owner) < 0 || !owner || !*owner) {
    r.answers.push_back(answerOf(mech, "owner unknown, " + failure(e)));
  } else {
    // Later changes reach the watch after this answer, so it stays current.
    bool trusted = true;
    for (const auto& w : self.watches_)
      if (w->bus == r.bus && w->failed) trusted = false;
    if (trusted) self.owners_[mech.service] = owner;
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
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    answer = failure(e);
    return std::nullopt;
  }
  Inhibition granted;
  granted.via = &m;
  granted.name = name;
  const char* sender = sd_bus_message_get_sender(reply);
  granted.owner = sender ? sender : "";
  if (!readGrant(reply, m, granted.cookie, granted.lock) || granted.owner.empty()) {
    answer = "answered with something else than a grant";
    return std::nullopt;
  }
  return granted;
}

int DesktopAssertions::onInhibitReply(sd_bus_message* m, void* request, sd_bus_error*) {
  auto& r = *static_cast<Request*>(request);
  DesktopAssertions& self = *r.self;
  r.call.reset();
  r.deadline.reset();
  const Mechanism& mech = kMechanisms[r.at];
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
  next->answers.push_back(answerOf(kMechanisms[r.at], "no answer in time"));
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
  const Mechanism& mech = kMechanisms[r.at];
  // r is gone from here on.
  std::erase_if(late_, [&r](const auto& p) { return p.get() == &r; });
  if (!granted) return;
  // Without an owner to ask, nobody would claim it.
  if (!changed_) {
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
    if (refused) refused();
    return;
  }
  if (!changed_) {
    // Kept for the next create().
    granted->id = nextId();
    granted->serial = ++serial_;
    granted->claimed = false;
    held_.push_back(std::move(*granted));
    return;
  }
  const std::uint32_t id = offer(std::move(*granted));
  if (id == 0) {
    log::detail(type + " for " + name + " arrived when no longer wanted; released");
    return;
  }
  askReturned(id, absent);
}

std::uint32_t DesktopAssertions::offer(Inhibition granted) {
  granted.id = nextId();
  granted.serial = ++serial_;
  granted.claimed = false;
  const std::uint32_t id = granted.id;
  held_.push_back(std::move(granted));
  // The owner re-applies and claims it through create() if it wants that
  // kind and holds none (the Keeper never asks for a kind it holds).
  changed_();
  auto it =
      std::find_if(held_.begin(), held_.end(), [id](const Inhibition& h) { return h.id == id; });
  if (it == held_.end() || it->claimed) return id;
  // Nobody took it: the session ended or that kind is no longer wanted.
  uninhibit(*it);
  held_.erase(it);
  return 0;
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

// ---- Watching the granting services ----------------------------------------

void DesktopAssertions::watch(sd_bus* bus, bool system) {
  if (!bus) return;
  auto w = std::make_unique<Watch>();
  w->self = this;
  w->bus = bus;
  std::vector<const char*> names;
  for (const Mechanism& m : kMechanisms) {
    if ((m.via == Via::logind) != system) continue;
    if (std::find(names.begin(), names.end(), std::string_view(m.service)) != names.end()) continue;
    names.push_back(m.service);
  }
  for (const char* service : names) {
    const std::string match =
        std::string(
            "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
            "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
        service + "'";
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus, &slot, match.c_str(), &DesktopAssertions::onOwnerChanged,
                               &DesktopAssertions::onWatchInstalled, w.get()) < 0) {
      w->failed = true;
      continue;
    }
    w->slots.emplace_back(slot);
  }
  watches_.push_back(std::move(w));
}

int DesktopAssertions::onWatchInstalled(sd_bus_message* m, void* watch, sd_bus_error*) {
  auto& w = *static_cast<Watch*>(watch);
  if (!sd_bus_message_is_method_error(m, nullptr)) return 0;
  // Without the subscription, owners seen once may go stale: look them up
  // for each request instead. A bus that closed (the user logged out) says
  // so on every pending call; that is no news worth a warning.
  if (sd_bus_is_open(w.bus) > 0)
    log::warning("cannot follow the desktop services on the bus: " +
                 failure(sd_bus_message_get_error(m)));
  w.failed = true;
  for (const Mechanism& mech : kMechanisms)
    if (w.self->busFor(mech) == w.bus) w.self->owners_.erase(mech.service);
  return 0;
}

int DesktopAssertions::onOwnerChanged(sd_bus_message* m, void* watch, sd_bus_error*) {
  auto& w = *static_cast<Watch*>(watch);
  const char *service = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &service, &oldOwner, &newOwner) < 0) return 0;
  w.self->ownerChanged(w.bus, service, oldOwner ? oldOwner : "", newOwner ? newOwner : "");
  return 0;
}

void DesktopAssertions::ownerChanged(sd_bus* bus, const std::string& service,
                                     const std::string& oldOwner, const std::string& newOwner) {
  bool ours = false;
  for (const Mechanism& m : kMechanisms) ours = ours || (busFor(m) == bus && service == m.service);
  if (!ours) return;
  bool trusted = true;
  for (const auto& w : watches_)
    if (w->bus == bus && w->failed) trusted = false;
  if (trusted) owners_[service] = newOwner;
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

// ---- Going back to a service that came back --------------------------------

void DesktopAssertions::askEarlier(sd_bus* bus, const std::string& service,
                                   const std::string& owner) {
  if (!background_) return;
  for (const Mechanism& m : kMechanisms)
    if (busFor(m) == bus && service == m.service) askToTakeOver(m, owner);
}

void DesktopAssertions::askToTakeOver(const Mechanism& m, const std::string& owner) {
  for (const Inhibition& h : held_)
    if (h.claimed && h.via->type == m.type && rank(*h.via) > rank(m)) sendUpgrade(h, m, owner);
}

void DesktopAssertions::askReturned(std::uint32_t id, const std::vector<std::size_t>& absent) {
  const auto held =
      std::find_if(held_.begin(), held_.end(), [id](const Inhibition& h) { return h.id == id; });
  if (held == held_.end()) return;
  for (const std::size_t at : absent) {
    const Mechanism& m = kMechanisms[at];
    const auto known = owners_.find(m.service);
    if (known != owners_.end() && !known->second.empty() && rank(m) < rank(*held->via))
      sendUpgrade(*held, m, known->second);
  }
}

void DesktopAssertions::askEarlierAgain() {
  // A refusal by a connection that is gone says nothing any more.
  std::erase_if(refusedUpgrades_, [this](const Refusal& r) {
    const auto known = owners_.find(r.via->service);
    return known == owners_.end() || known->second != r.owner;
  });
  for (const Mechanism& m : kMechanisms) {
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
  BusMessage request = inhibitCall(bus, m, owner.c_str(), held.name);
  sd_bus_slot* slot = nullptr;
  // Open until answered, as every Inhibit: a grant is never left behind.
  // Meanwhile the later service holds the kind.
  if (!request || sd_bus_call_async(bus, &slot, request.get(), &DesktopAssertions::onUpgradeReply,
                                    u.get(), kNoTimeout) < 0)
    return;
  u->call.reset(slot);
  upgrades_.push_back(std::move(u));
}

int DesktopAssertions::onUpgradeReply(sd_bus_message* m, void* upgrade, sd_bus_error*) {
  auto& u = *static_cast<Upgrade*>(upgrade);
  u.call.reset();
  std::string answer;
  std::optional<Inhibition> granted = grantIn(m, *u.via, u.name, answer);
  // A service that takes its name before it serves (xfce4-power-manager)
  // answers that the object or method is not there yet.
  const sd_bus_error* e = sd_bus_message_get_error(m);
  const std::string_view error = e && e->name ? e->name : "";
  const bool notReady =
      error == SD_BUS_ERROR_UNKNOWN_OBJECT || error == SD_BUS_ERROR_UNKNOWN_METHOD ||
      error == SD_BUS_ERROR_UNKNOWN_INTERFACE || error == SD_BUS_ERROR_SERVICE_UNKNOWN ||
      error == SD_BUS_ERROR_NAME_HAS_NO_OWNER;
  u.self->upgraded(u, std::move(granted), answer, notReady);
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
  if (it == held_.end() || !it->claimed || rank(*it->via) <= rank(mech)) {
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
  if (changed_) changed_();
}

void DesktopAssertions::confirm() {
  if (!background_) return;
  askEarlierAgain();
  if (!system_ || listing_) return;
  bool anyLock = false;
  for (const Inhibition& h : held_) anyLock = anyLock || h.via->via == Via::logind;
  if (!anyLock) return;
  BusMessage request = newLogindCall(system_, "ListInhibitors");
  if (!request || sd_bus_message_set_auto_start(request.get(), 0) < 0) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(system_, &slot, request.get(), &DesktopAssertions::onLocksListed, this,
                        kCallTimeoutUsec) < 0)
    return;
  listing_.reset(slot);
  listedUpTo_ = serial_;
}

int DesktopAssertions::onLocksListed(sd_bus_message* m, void* self, sd_bus_error*) {
  auto& d = *static_cast<DesktopAssertions*>(self);
  d.listing_.reset();
  LogindLocks listed;
  // No answer is no proof of a loss; logind leaving the bus is seen anyway.
  if (sd_bus_message_is_method_error(m, nullptr) || !readLogindLocks(m, listed)) return 0;
  const std::uint64_t upTo = d.listedUpTo_;
  const bool lost = d.drop(
      [&](const Inhibition& h) {
        // Only locks that existed when logind was asked; each listed lock
        // confirms one of ours.
        if (h.via->via != Via::logind || h.serial > upTo) return false;
        int* count = listed.of(h.via->what);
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

void DesktopAssertions::setSystemBus(sd_bus* system) {
  if (system == system_) return;
  // Calls on the old bus will never be answered now: each such request goes
  // on with its next mechanism (or ends).
  std::erase_if(watches_, [this](const auto& w) { return w->bus == system_; });
  std::erase_if(late_, [this](const auto& l) { return l->bus == system_; });
  std::erase_if(upgrades_, [this](const auto& u) { return u->bus == system_; });
  listing_.reset();
  for (const Mechanism& m : kMechanisms)
    if (m.via == Via::logind) owners_.erase(m.service);
  sd_bus* old = system_;
  system_ = system;
  const bool lost = drop([](const Inhibition& h) { return h.via->via == Via::logind; },
                         "the system bus went away");
  if (background_) {
    watch(system_, true);
    std::vector<Request*> stalled;
    for (const auto& r : requests_)
      if (r->call && r->bus == old) stalled.push_back(r.get());
    for (Request* r : stalled) {
      r->call.reset();
      r->deadline.reset();
      r->answers.push_back(answerOf(kMechanisms[r->at], "the system bus went away"));
      ++r->at;
      advance(*r);
    }
  }
  if (lost) notifyChanged();
}

// ---- Holding and releasing -------------------------------------------------

void DesktopAssertions::uninhibit(Inhibition& held) {
  if (held.via->via == Via::logind) {
    held.lock.reset();
    return;
  }
  if (held.owner.empty() || !session_) return;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(session_, &raw, held.owner.c_str(), held.via->path,
                                     held.via->interface, held.via->uninhibit) < 0)
    return;
  BusMessage request(raw);
  if (sd_bus_message_append(raw, "u", held.cookie) < 0) return;
  if (background_) {
    // A release never waits: its answer changes nothing. One that cannot
    // be sent is let go with the granting connection, which the service
    // watches.
    if (const int r = sd_bus_send(session_, raw, nullptr); r < 0)
      log::warning(r, "cannot release " + std::string(held.via->type) + " at " + held.via->service);
    return;
  }
  BusError error;
  call(session_, raw, error);
}

std::uint32_t DesktopAssertions::nextId() {
  for (;;) {
    if (++lastId_ == 0) continue;
    bool taken = false;
    for (const Inhibition& held : held_) taken = taken || held.id == lastId_;
    if (!taken) return lastId_;
  }
}

void DesktopAssertions::release(std::uint32_t id) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->id != id) continue;
    uninhibit(*it);
    held_.erase(it);
    return;
  }
}

bool DesktopAssertions::holds(std::uint32_t id) const {
  return id != 0 && std::any_of(held_.begin(), held_.end(),
                                [id](const Inhibition& h) { return h.id == id && h.claimed; });
}

std::vector<std::string> DesktopAssertions::mine() {
  std::vector<std::string> kinds;
  LogindLocks listed;
  bool askedLogind = false;
  // One owner lookup per service and call.
  std::vector<std::pair<const char*, std::string>> owners;
  for (const Inhibition& held : held_) {
    const Mechanism& m = *held.via;
    if (m.via == Via::logind) {
      if (!askedLogind) {
        askedLogind = true;
        if (!listLogindLocks(system_, listed)) listed = {};
      }
      // Only as many as logind lists and we still hold: logind may list a
      // lock for a moment after its descriptor was closed.
      int* count = listed.of(m.what);
      if (!count || *count == 0) continue;
      --*count;
    } else {
      auto it = owners.begin();
      while (it != owners.end() && it->first != m.service) ++it;
      if (it == owners.end()) it = owners.insert(it, {m.service, nameOwner(session_, m.service)});
      if (it->second.empty() || it->second != held.owner) continue;
    }
    kinds.emplace_back(m.type);
  }
  return kinds;
}

}  // namespace kr
