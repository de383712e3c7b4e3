#pragma once

// The desktop services that grant inhibitions, in the order each kind is
// asked for, and how each of them is spoken to: the Inhibit call, what its
// reply grants, and logind's list of the locks it holds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <systemd/sd-bus.h>

#include "base/fd.h"
#include "linux/bus/bus.h"

namespace kr {

// One service that grants one kind (an assertion type).
struct InhibitMechanism {
  enum class Via {
    gnomeSession,  // org.gnome.SessionManager: Inhibit(susu) with flags -> cookie
    cookie,        // freedesktop and XFCE interfaces: Inhibit(ss) -> cookie
    logind,        // logind on the system bus: Inhibit(ssss) -> lock descriptor
  };
  std::string_view type;
  Via via;
  const char* service;
  const char* path;
  const char* interface;
  const char* uninhibit;  // the member that gives a cookie back; null for logind
  const char* what;       // logind's lock kind; null for the others
  std::uint32_t flags;    // what a GNOME session manager is asked to inhibit
};

// Every mechanism, in the order in which each kind is asked for.
extern const std::array<InhibitMechanism, 7> kInhibitMechanisms;

// Where a mechanism of kInhibitMechanisms stands in that order.
std::size_t rankOf(const InhibitMechanism& m);

// What the desktops show in their lists of what keeps the machine awake.
std::string_view inhibitReason(std::string_view type);

// The Inhibit call of `m` for `name`, addressed to `destination`; it does
// not start a service that is not running. Null when it cannot be built,
// with sd-bus's negative errno in `error` when one is given.
BusMessage newInhibitCall(sd_bus* bus, const InhibitMechanism& m, const char* destination,
                          std::string_view name, int* error = nullptr);
// The call that gives a cookie back to `destination`; null for logind,
// whose locks are released by closing them, or when it cannot be built.
BusMessage newUninhibitCall(sd_bus* bus, const InhibitMechanism& m, const char* destination,
                            std::uint32_t cookie, int* error = nullptr);
// logind's ListInhibitors; it does not start logind.
BusMessage newListInhibitorsCall(sd_bus* bus, int* error = nullptr);

// What an Inhibit reply grants.
struct InhibitGrant {
  std::string owner;  // the unique name of the connection that granted it
  std::uint32_t cookie = 0;
  Fd lock;  // logind's lock: closing it releases
};

// The grant in an Inhibit reply to `m`; none, with the answer in words in
// `answer`, when the service refused or answered something else.
std::optional<InhibitGrant> readGrant(sd_bus_message* reply, const InhibitMechanism& m,
                                      std::string& answer);

// The block locks that a ListInhibitors reply lists for one process, per
// lock kind.
struct LogindLocks {
  int sleep = 0;
  int idle = 0;
  // The count for a kind; null for a kind that is not counted.
  int* of(std::string_view what);
};

// The locks of process `pid` in a ListInhibitors reply; none when the reply
// is an error or not such a list.
std::optional<LogindLocks> readLogindLocks(sd_bus_message* reply, std::uint32_t pid);

// How a failed call answered, in words for the log.
std::string failure(const sd_bus_error* e);

// Whether an error says that the service has its name but does not serve
// the call yet: some take their name before they export their objects.
bool notServingYet(const sd_bus_error* e);

}  // namespace kr
