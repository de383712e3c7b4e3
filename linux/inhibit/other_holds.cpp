/*
 * Collects from several services at once what other programs hold to keep the machine awake.
 * gather() clears the last results, starts the time limit and sends the first requests. Replies
 * pass through onReply to answered(), which files them in raw lists; GNOME's list sends further
 * requests for each inhibitor. update() rebuilds the visible holds from those lists, keeping
 * logind's locks back until the process ids that filter them are settled. Once requests are out,
 * the reading ends in end(), when calls_ runs empty or the deadline fires.
 */
#include "linux/inhibit/other_holds.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "linux/bus/services.h"
#include "services/application_catalogue.h"

namespace kr {

// One request in flight. sd-bus holds its address as the callback's userdata, so each is allocated
// on its own and stays put when calls_ grows. Removing it from calls_ gives up its slot as well.
struct OtherHolds::Call {
  OtherHolds* self = nullptr;
  sd_bus* bus = nullptr;
  Asked asked = Asked::logind;
  std::size_t index = 0;  // the GNOME inhibitor asked about
  BusSlot slot;
};

// One GNOME inhibitor, put together from three replies that may come in any order. It becomes a
// hold only when `awaited` reaches 0 with `failed` still false.
struct OtherHolds::GnomeInhibitor {
  std::string path;
  std::string appId;
  std::string reason;
  std::uint32_t flags = 0;
  int awaited = 3;  // of GetAppId, GetReason, GetFlags
  bool failed = false;
};

namespace {

constexpr const char* kGnomeInhibitorInterface = "org.gnome.SessionManager.Inhibitor";
// GNOME's inhibit flags that keep the machine awake.
constexpr std::uint32_t kGnomeSuspend = 4;
constexpr std::uint32_t kGnomeIdle = 8;

// The desktop services that take logind locks for their clients; their
// lists name those clients.
constexpr const char* kDesktopServices[] = {
    kGnomeSessionManager.destination, kPolicyAgent.destination, kPowerManagementInhibit.destination,
    kScreenSaver.destination, kXfceScreenSaver.destination};

// Whether a logind lock kind ("sleep:idle") has `kind`.
bool covers(std::string_view what, std::string_view kind) {
  // Compares whole parts between colons, so a kind that merely contains the word does not match.
  // For "sleep:idle" and "idle", the first pass compares "sleep", the second "idle".
  while (!what.empty()) {
    const auto colon = what.find(':');
    if (what.substr(0, colon) == kind) return true;
    what = colon == std::string_view::npos ? std::string_view() : what.substr(colon + 1);
  }
  return false;
}

// Whether the answer came from the far end rather than from sd-bus itself
// (a time-out or a connection that closed).
bool fromPeer(sd_bus_message* m) {
  // An error that the service itself sent, such as a refusal, still counts as an answer.
  const sd_bus_error* e = sd_bus_message_get_error(m);
  if (!e) return true;
  return !sd_bus_error_has_names(e, SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT,
                                 SD_BUS_ERROR_DISCONNECTED);
}

}  // namespace

OtherHolds::OtherHolds(sd_event* loop, sd_bus* session, sd_bus* system, std::string ownBusName,
                       std::function<void()> changed)
    : loop_(loop),
      session_(session),
      system_(system),
      ownBusName_(std::move(ownBusName)),
      changed_(std::move(changed)) {}

// Defined here because destroying the unique_ptr members needs Call and GnomeInhibitor as complete
// types, which the header only declares.
OtherHolds::~OtherHolds() = default;

void OtherHolds::gather() {
  if (gathering()) return;
  calls_.clear();
  desktop_.clear();
  gnome_.clear();
  locks_.clear();
  locksRead_ = false;
  ownPids_ = {static_cast<std::uint32_t>(::getpid())};
  pidsAwaited_ = 0;
  holds_.clear();
  folders_ = applicationFolders();
  sd_event_source* timer = nullptr;
  if (sd_event_add_time_relative(loop_, &timer, CLOCK_MONOTONIC, kLimitUsec, 0,
                                 &OtherHolds::onDeadline, this) < 0)
    return;  // without a limit nothing is asked
  // The timer doubles as the sign that a reading is on its way: gathering() is true for as long as
  // deadline_ is set.
  deadline_.reset(timer);
  if (session_) {
    ask(session_, kGnomeSessionManager.destination, kGnomeSessionManager.path,
        kGnomeSessionManager.interface, "GetInhibitors", Asked::gnomeList);
    ask(session_, kPolicyAgent.destination, kPolicyAgent.path, kPolicyAgent.interface,
        "ListInhibitions", Asked::kde);
    ask(session_, kPowerManagementInhibit.destination, kPowerManagementInhibit.path,
        kPowerManagementInhibit.interface, "GetInhibitors", Asked::xfce);
  }
  if (system_) {
    ask(system_, kLogind.destination, kLogind.path, kLogind.interface, "ListInhibitors",
        Asked::logind);
    // The process ids serve only to filter logind's locks, so without a system bus they are not
    // asked for.
    if (session_) {
      for (const char* service : kDesktopServices)
        ask(session_, kBusDaemon.destination, kBusDaemon.path, kBusDaemon.interface,
            "GetConnectionUnixProcessID", Asked::pid, 0, service);
      if (!ownBusName_.empty())
        ask(session_, kBusDaemon.destination, kBusDaemon.path, kBusDaemon.interface,
            "GetConnectionUnixProcessID", Asked::pid, 0, ownBusName_.c_str());
    }
  }
  // Nothing could be asked: done at once, and nobody is told from here,
  // within the caller's own call.
  if (calls_.empty()) deadline_.reset();
}

void OtherHolds::ask(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* member, Asked asked, std::size_t index, const char* name) {
  // Failure is silent: a request that could not be sent simply adds nothing to calls_, and
  // readGnomeInhibitors relies on that to notice it.
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, destination, path, interface, member) < 0) return;
  const BusMessage request(raw);
  // Asking must not start a service that does not run.
  if (sd_bus_message_set_auto_start(raw, 0) < 0) return;
  if (name && sd_bus_message_append(raw, "s", name) < 0) return;
  auto call = std::make_unique<Call>();
  call->self = this;
  call->bus = bus;
  call->asked = asked;
  call->index = index;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus, &slot, raw, &OtherHolds::onReply, call.get(), kLimitUsec) < 0) return;
  call->slot.reset(slot);
  // Counted only once the request is out, so that each count is matched by a reply or cleared by
  // end().
  if (asked == Asked::pid) ++pidsAwaited_;
  calls_.push_back(std::move(call));
}

int OtherHolds::onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& call = *static_cast<Call*>(userdata);
  OtherHolds& self = *call.self;
  // Requests that this answer leads to join calls_ before the check for empty below, so GNOME's
  // list does not end the reading while its details are still to come.
  const bool changed = self.answered(call, m);
  // call is gone from here on.
  std::erase_if(self.calls_, [&call](const auto& c) { return c.get() == &call; });
  if (self.calls_.empty()) {
    self.end();
  } else if (changed) {
    self.update();
    if (self.changed_) self.changed_();
  }
  return 0;
}

int OtherHolds::onDeadline(sd_event_source*, std::uint64_t, void* self) {
  auto& holds = *static_cast<OtherHolds*>(self);
  // What has not answered is left out.
  holds.calls_.clear();
  holds.end();
  return 0;
}

// The order matters. With pidsAwaited_ at 0, update() shows logind's locks even if some process
// ids never came; with deadline_ reset before changed_ runs, the callback sees gathering() as
// false and may start a new reading.
void OtherHolds::end() {
  calls_.clear();
  pidsAwaited_ = 0;
  deadline_.reset();
  update();
  if (changed_) changed_();
}

bool OtherHolds::answered(const Call& call, sd_bus_message* m) {
  // Once set, these stay set: gather() does not clear them.
  if (fromPeer(m)) (call.bus == system_ ? systemAnswered_ : sessionAnswered_) = true;
  // Done before the error check, so a failed lookup counts as settled too.
  if (call.asked == Asked::pid) --pidsAwaited_;
  if (sd_bus_message_is_method_error(m, nullptr)) {
    if (call.asked == Asked::gnomeAppId || call.asked == Asked::gnomeReason ||
        call.asked == Asked::gnomeFlags) {
      // The failure is still passed on as a reply without a message, so that `awaited` keeps
      // counting down.
      gnome_[call.index]->failed = true;
      return readGnomeDetail(call.index, call.asked, nullptr);
    }
    // A pid that will not come frees the locks that waited for it.
    return call.asked == Asked::pid && pidsAwaited_ == 0 && locksRead_;
  }
  switch (call.asked) {
    case Asked::logind: {
      if (sd_bus_message_enter_container(m, 'a', "(ssssuu)") <= 0) return false;
      for (;;) {
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        std::uint32_t uid = 0, pid = 0;
        if (sd_bus_message_read(m, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) <= 0) break;
        // A delay lock only puts sleep off; handle-* locks take keys.
        if (std::string_view(mode) != "block") continue;
        if (!covers(what, "sleep") && !covers(what, "idle")) continue;
        // The strings belong to the message, so Lock keeps copies of them.
        locks_.push_back({what, who, why, pid});
      }
      locksRead_ = true;
      // Locks and process ids may arrive in either order; whichever completes the pair reports the
      // change.
      return pidsAwaited_ == 0;
    }
    case Asked::pid: {
      std::uint32_t pid = 0;
      if (sd_bus_message_read(m, "u", &pid) > 0) ownPids_.push_back(pid);
      return pidsAwaited_ == 0 && locksRead_;
    }
    case Asked::gnomeList: readGnomeInhibitors(m); return false;
    case Asked::gnomeAppId:
    case Asked::gnomeReason:
    case Asked::gnomeFlags: return readGnomeDetail(call.index, call.asked, m);
    case Asked::kde: {
      if (sd_bus_message_enter_container(m, 'a', "(ss)") <= 0) return false;
      const char *app = nullptr, *reason = nullptr;
      // An entry has only a name and a reason, with nothing on the kind, so each is listed as a
      // system hold.
      while (sd_bus_message_read(m, "(ss)", &app, &reason) > 0)
        if (app != kOwnHolderName)
          desktop_.push_back({HoldKind::system, shown(app), reason, "powerdevil"});
      return true;
    }
    case Asked::xfce: {
      if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return false;
      const char* app = nullptr;
      while (sd_bus_message_read_basic(m, 's', &app) > 0)
        if (app != kOwnHolderName)
          desktop_.push_back({HoldKind::system, shown(app), "", "xfce4-power-manager"});
      return true;
    }
  }
  return false;
}

void OtherHolds::readGnomeInhibitors(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'a', "o") <= 0) return;
  const char* path = nullptr;
  while (sd_bus_message_read_basic(m, 'o', &path) > 0) {
    auto inhibitor = std::make_unique<GnomeInhibitor>();
    inhibitor->path = path;
    gnome_.push_back(std::move(inhibitor));
    // Replies find their inhibitor by this index. It stays valid because gnome_ only grows during
    // a reading and is cleared by gather() after the old calls are gone.
    const std::size_t index = gnome_.size() - 1;
    const char* at = gnome_.back()->path.c_str();
    for (const auto& [member, asked] :
         {std::pair{"GetAppId", Asked::gnomeAppId}, std::pair{"GetReason", Asked::gnomeReason},
          std::pair{"GetFlags", Asked::gnomeFlags}}) {
      // ask() returns nothing, so an unchanged size is how an unsent request shows.
      const std::size_t before = calls_.size();
      ask(session_, kGnomeSessionManager.destination, at, kGnomeInhibitorInterface, member, asked,
          index);
      if (calls_.size() != before) continue;
      // Not sent: that inhibitor cannot be told in full.
      gnome_.back()->failed = true;
      --gnome_.back()->awaited;
    }
  }
}

bool OtherHolds::readGnomeDetail(std::size_t index, Asked asked, sd_bus_message* m) {
  GnomeInhibitor& inhibitor = *gnome_[index];
  --inhibitor.awaited;
  const char* text = nullptr;
  if (m && asked == Asked::gnomeFlags && sd_bus_message_read(m, "u", &inhibitor.flags) <= 0)
    inhibitor.failed = true;
  if (m && asked != Asked::gnomeFlags) {
    if (sd_bus_message_read(m, "s", &text) <= 0 || !text)
      inhibitor.failed = true;
    else
      (asked == Asked::gnomeAppId ? inhibitor.appId : inhibitor.reason) = text;
  }
  // With all three replies in, `awaited` has gone 3, 2, 1, 0, and only the last one gets past this
  // line.
  if (inhibitor.awaited > 0 || inhibitor.failed) return false;
  if (inhibitor.appId == kOwnHolderName) return false;
  // Idle outranks suspend: flags 12 (4 + 8) give a display hold, 4 a system hold, and flags with
  // neither bit no hold.
  const bool display = (inhibitor.flags & kGnomeIdle) != 0;
  if (!display && (inhibitor.flags & kGnomeSuspend) == 0) return false;
  desktop_.push_back({display ? HoldKind::display : HoldKind::system, shown(inhibitor.appId),
                      inhibitor.reason, "gnome-session"});
  return true;
}

void OtherHolds::update() {
  // Starts afresh from the raw lists each time, so repeated calls do not add the same lock twice.
  std::vector<OtherHold> holds = desktop_;
  // Until every process asked about is known, a lock may be a service's
  // own for its clients, or ours.
  if (locksRead_ && pidsAwaited_ == 0) {
    for (const Lock& lock : locks_) {
      if (lock.who == kOwnHolderName) continue;
      if (std::find(ownPids_.begin(), ownPids_.end(), lock.pid) != ownPids_.end()) continue;
      // A lock on "sleep:idle" is listed once, as a display hold.
      const HoldKind kind = covers(lock.what, "idle") ? HoldKind::display : HoldKind::system;
      holds.push_back({kind, shown(lock.who), lock.why, "logind"});
    }
  }
  holds_ = sortedHolds(std::move(holds));
}

std::string OtherHolds::shown(const std::string& name) const {
  // A name that the application folders do not resolve is shown as the service gave it.
  return applicationName(name, folders_).value_or(name);
}

}  // namespace kr
