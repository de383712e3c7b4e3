#include "linux/desktop_assertions.h"

#include <array>
#include <fcntl.h>
#include <unistd.h>

namespace kr {

struct DesktopAssertions::Mechanism {
  enum class Via { gnomeSession, cookie, logind };
  std::string_view type;
  Via via;
  const char* service;
  const char* path;
  const char* interface;
  const char* uninhibit;
  const char* what;  // logind's lock kind
};

namespace {

using Mechanism = DesktopAssertions::Mechanism;
using Via = Mechanism::Via;

constexpr const char* kLogind = "org.freedesktop.login1";

// In the order they are asked for each kind.
constexpr std::array<Mechanism, 6> kMechanisms{{
    {kSystemAssertion, Via::gnomeSession, "org.gnome.SessionManager", "/org/gnome/SessionManager",
     "org.gnome.SessionManager", "Uninhibit", nullptr},
    {kSystemAssertion, Via::cookie, "org.freedesktop.PowerManagement",
     "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
     "UnInhibit", nullptr},
    {kSystemAssertion, Via::logind, kLogind, "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", nullptr, "sleep"},
    {kDisplayAssertion, Via::cookie, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
     "org.freedesktop.ScreenSaver", "UnInhibit", nullptr},
    {kDisplayAssertion, Via::cookie, "org.xfce.ScreenSaver", "/org/xfce/ScreenSaver",
     "org.xfce.ScreenSaver", "UnInhibit", nullptr},
    {kDisplayAssertion, Via::logind, kLogind, "/org/freedesktop/login1",
     "org.freedesktop.login1.Manager", nullptr, "idle"},
}};

// What the desktops show in their lists of what keeps the machine awake.
std::string_view reasonFor(std::string_view type) {
  return type == kSystemAssertion ? "起きている" : "画面も起きている";
}

// GNOME's inhibit flag for "suspending the session or computer".
constexpr std::uint32_t kGnomeInhibitSuspend = 4;

BusMessage call(sd_bus* bus, sd_bus_message* m) {
  BusError error;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus, m, kCallTimeoutUsec, error.get(), &reply) < 0) return nullptr;
  return BusMessage(reply);
}

// Counts the block locks logind lists for this process, per lock kind.
struct LogindLocks {
  int sleep = 0;
  int idle = 0;
  int* of(std::string_view what) {
    if (what == "sleep") return &sleep;
    if (what == "idle") return &idle;
    return nullptr;
  }
};

bool listLogindLocks(sd_bus* bus, LogindLocks& out) {
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(bus, &m, kLogind, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", "ListInhibitors") < 0)
    return false;
  BusMessage request(m);
  BusMessage reply = call(bus, m);
  if (!reply) return false;
  sd_bus_message* r = reply.get();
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

}  // namespace

DesktopAssertions::DesktopAssertions(sd_bus* session, sd_bus* system)
    : session_(session), system_(system) {}

DesktopAssertions::~DesktopAssertions() {
  for (Inhibition& held : held_) uninhibit(held);
}

bool DesktopAssertions::offered(const Mechanism& m) const {
  return hasOwner(m.via == Via::logind ? system_ : session_, m.service);
}

bool DesktopAssertions::inhibit(const Mechanism& m, std::string_view name, Inhibition& out) {
  sd_bus* bus = m.via == Via::logind ? system_ : session_;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, m.service, m.path, m.interface, "Inhibit") < 0)
    return false;
  BusMessage request(raw);
  const std::string who(name);
  const std::string why(reasonFor(m.type));
  int r = 0;
  switch (m.via) {
    case Via::gnomeSession:
      r = sd_bus_message_append(raw, "susu", who.c_str(), std::uint32_t{0}, why.c_str(),
                                kGnomeInhibitSuspend);
      break;
    case Via::cookie:
      r = sd_bus_message_append(raw, "ss", who.c_str(), why.c_str());
      break;
    case Via::logind:
      r = sd_bus_message_append(raw, "ssss", m.what, who.c_str(), why.c_str(), "block");
      break;
  }
  if (r < 0) return false;
  BusMessage reply = call(bus, raw);
  if (!reply) return false;

  if (m.via == Via::logind) {
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return false;
    // The reply owns the received descriptor and closes it with itself.
    out.lock = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return static_cast<bool>(out.lock);
  }
  if (sd_bus_message_read(reply.get(), "u", &out.cookie) < 0) return false;
  // Later calls go to this very connection, so that a cookie never reaches
  // a restarted service that may have handed the same number to someone else.
  const char* sender = sd_bus_message_get_sender(reply.get());
  out.owner = sender ? sender : nameOwner(bus, m.service);
  return true;
}

void DesktopAssertions::uninhibit(Inhibition& held) {
  if (held.via->via == Via::logind) {
    held.lock.reset();
    return;
  }
  if (held.owner.empty()) return;
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(session_, &raw, held.owner.c_str(), held.via->path,
                                     held.via->interface, held.via->uninhibit) < 0)
    return;
  BusMessage request(raw);
  if (sd_bus_message_append(raw, "u", held.cookie) < 0) return;
  call(session_, raw);
}

std::uint32_t DesktopAssertions::nextId() {
  for (;;) {
    if (++lastId_ == 0) continue;
    bool taken = false;
    for (const Inhibition& held : held_) taken = taken || held.id == lastId_;
    if (!taken) return lastId_;
  }
}

std::uint32_t DesktopAssertions::create(std::string_view type, std::string_view name) {
  for (const Mechanism& m : kMechanisms) {
    if (m.type != type || !offered(m)) continue;
    Inhibition held;
    held.via = &m;
    if (!inhibit(m, name, held)) continue;
    held.id = nextId();
    held_.push_back(std::move(held));
    return held_.back().id;
  }
  return 0;
}

void DesktopAssertions::release(std::uint32_t id) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->id != id) continue;
    uninhibit(*it);
    held_.erase(it);
    return;
  }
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
