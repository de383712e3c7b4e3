/*
 * Keeps the table of services that can grant an inhibition, builds the requests to them and reads
 * their replies. A caller takes a row, builds the Inhibit call from it, sends that itself and
 * hands the reply with the same row to readGrant, since the row's `via` decides both the arguments
 * and the kind of grant. The owner found there is the connection to address when a cookie is given
 * back. Apart from that path, ListInhibitors and its reader count the block locks that logind
 * lists for one process.
 */
#include "linux/inhibit/mechanisms.h"

#include <fcntl.h>

#include "base/translation.h"
#include "linux/bus/services.h"
#include "services/assertion_service.h"

namespace kr {

namespace {

using Via = InhibitMechanism::Via;

// GNOME's inhibit flags for "suspending the session or computer" and for
// "the session being marked as idle" (which blanks and locks the screen).
constexpr std::uint32_t kGnomeInhibitSuspend = 4;
constexpr std::uint32_t kGnomeInhibitIdle = 8;

constexpr InhibitMechanism mechanism(std::string_view type, Via via, const BusService& at,
                                     const char* uninhibit, const char* what, std::uint32_t flags) {
  return {type, via, at.destination, at.path, at.interface, uninhibit, what, flags};
}

// Notes a failed step's result where the caller wants it; true when it failed.
bool failed(int r, int* error) {
  // sd-bus reports failure as a negative errno, so 0 and positive results both pass as success and
  // leave `error` untouched.
  if (r >= 0) return false;
  if (error) *error = r;
  return true;
}

}  // namespace

// GNOME's session manager comes first for the display too: its ScreenSaver
// interface is only a proxy in front of it (gsd-screensaver-proxy), which a
// session may lack.
const std::array<InhibitMechanism, 7> kInhibitMechanisms{{
    mechanism(kSystemAssertion, Via::gnomeSession, kGnomeSessionManager, "Uninhibit", nullptr,
              kGnomeInhibitSuspend),
    mechanism(kSystemAssertion, Via::cookie, kPowerManagementInhibit, "UnInhibit", nullptr, 0),
    mechanism(kSystemAssertion, Via::logind, kLogind, nullptr, "sleep", 0),
    mechanism(kDisplayAssertion, Via::gnomeSession, kGnomeSessionManager, "Uninhibit", nullptr,
              kGnomeInhibitIdle),
    mechanism(kDisplayAssertion, Via::cookie, kScreenSaver, "UnInhibit", nullptr, 0),
    mechanism(kDisplayAssertion, Via::cookie, kXfceScreenSaver, "UnInhibit", nullptr, 0),
    mechanism(kDisplayAssertion, Via::logind, kLogind, nullptr, "idle", 0),
}};

std::size_t rankOf(const InhibitMechanism& m) {
  // `m` has to be an element of the table itself, not a copy, because the rank is its distance
  // from the first element: the GNOME display row gives 3.
  return static_cast<std::size_t>(&m - kInhibitMechanisms.data());
}

std::string_view inhibitReason(std::string_view type) {
  return type == kSystemAssertion ? tr("起きている") : tr("画面も起きている");
}

BusMessage newInhibitCall(sd_bus* bus, const InhibitMechanism& m, const char* destination,
                          std::string_view name, int* error) {
  sd_bus_message* raw = nullptr;
  if (failed(sd_bus_message_new_method_call(bus, &raw, destination, m.path, m.interface, "Inhibit"),
             error))
    return nullptr;
  // From here on `request` owns the message, so the early returns below release it.
  BusMessage request(raw);
  if (failed(sd_bus_message_set_auto_start(raw, 0), error)) return nullptr;
  // sd-bus reads C strings up to their terminator, which a string_view need not have, hence the
  // copies. Appending puts the text into the message, so they may go when the function returns.
  const std::string who(name);
  const std::string why(inhibitReason(m.type));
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
  if (failed(r, error)) return nullptr;
  return request;
}

BusMessage newUninhibitCall(sd_bus* bus, const InhibitMechanism& m, const char* destination,
                            std::uint32_t cookie, int* error) {
  // `error` stays as the caller left it here, which tells this null apart from a call that could
  // not be built.
  if (!m.uninhibit) return nullptr;
  sd_bus_message* raw = nullptr;
  if (failed(
          sd_bus_message_new_method_call(bus, &raw, destination, m.path, m.interface, m.uninhibit),
          error))
    return nullptr;
  BusMessage request(raw);
  if (failed(sd_bus_message_append(raw, "u", cookie), error)) return nullptr;
  return request;
}

BusMessage newListInhibitorsCall(sd_bus* bus, int* error) {
  sd_bus_message* raw = nullptr;
  if (failed(sd_bus_message_new_method_call(bus, &raw, kLogind.destination, kLogind.path,
                                            kLogind.interface, "ListInhibitors"),
             error))
    return nullptr;
  BusMessage request(raw);
  if (failed(sd_bus_message_set_auto_start(raw, 0), error)) return nullptr;
  return request;
}

std::optional<InhibitGrant> readGrant(sd_bus_message* reply, const InhibitMechanism& m,
                                      std::string& answer) {
  if (const sd_bus_error* e = sd_bus_message_get_error(reply)) {
    answer = failure(e);
    return std::nullopt;
  }
  InhibitGrant granted;
  // Later calls go to this very connection, so that a cookie never reaches
  // a restarted service that may have handed the same number to someone else.
  const char* sender = sd_bus_message_get_sender(reply);
  granted.owner = sender ? sender : "";
  bool read = false;
  if (m.via == Via::logind) {
    int fd = -1;
    if (sd_bus_message_read(reply, "h", &fd) > 0 && fd >= 0) {
      // The reply owns the received descriptor and closes it with itself.
      granted.lock = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
      read = static_cast<bool>(granted.lock);
    }
  } else {
    // A result of 0 means that there was no value left to read, so only a positive one counts. The
    // cookie's own value is not checked: 0 is accepted.
    read = sd_bus_message_read(reply, "u", &granted.cookie) > 0;
  }
  // Without an owner there is no connection to address later, so the grant is turned down even if
  // its cookie or lock was read.
  if (!read || granted.owner.empty()) {
    answer = "answered with something else than a grant";
    return std::nullopt;
  }
  return granted;
}

int* LogindLocks::of(std::string_view what) {
  if (what == "sleep") return &sleep;
  if (what == "idle") return &idle;
  return nullptr;
}

std::optional<LogindLocks> readLogindLocks(sd_bus_message* reply, std::uint32_t pid) {
  if (sd_bus_message_is_method_error(reply, nullptr)) return std::nullopt;
  // An empty list can still be entered, so it gives two zero counts rather than none.
  if (sd_bus_message_enter_container(reply, 'a', "(ssssuu)") <= 0) return std::nullopt;
  LogindLocks out;
  for (;;) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    std::uint32_t uid = 0, holder = 0;
    const int k = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &holder);
    // A malformed entry discards the counts made so far, as a partial count would look like a
    // complete one.
    if (k < 0) return std::nullopt;
    if (k == 0) break;
    // Delay locks (the application's own sleep handling) keep nothing awake.
    if (holder != pid || std::string_view(mode) != "block") continue;
    // One lock may cover several kinds: "sleep:idle".
    std::string_view kinds(what);
    while (!kinds.empty()) {
      const auto colon = kinds.find(':');
      // For "sleep:idle" the colon is at 5: the first pass counts "sleep" and leaves "idle"; the
      // second finds no colon, counts "idle" and ends the loop. A kind without a counter is passed
      // over.
      if (int* count = out.of(kinds.substr(0, colon))) ++*count;
      kinds = colon == std::string_view::npos ? std::string_view() : kinds.substr(colon + 1);
    }
  }
  return out;
}

std::string failure(const sd_bus_error* e) {
  if (!e || !e->name) return "failed";
  const std::string_view name(e->name);
  if (name == SD_BUS_ERROR_NO_REPLY || name == SD_BUS_ERROR_TIMEOUT) return "no answer in time";
  std::string out = "refused (" + printable(e->name);
  if (e->message && *e->message) out += ": " + printable(e->message);
  return out + ")";
}

bool notServingYet(const sd_bus_error* e) {
  if (!e || !e->name) return false;
  const std::string_view name(e->name);
  // A time-out is not among these names, so it gives false, as a missing error does.
  return name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_METHOD ||
         name == SD_BUS_ERROR_UNKNOWN_INTERFACE || name == SD_BUS_ERROR_SERVICE_UNKNOWN ||
         name == SD_BUS_ERROR_NAME_HAS_NO_OWNER;
}

}  // namespace kr
