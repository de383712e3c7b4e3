#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "linux/bus/bus.h"
#include "linux/bus/name_owner_watch.h"
#include "linux/inhibit/mechanisms.h"
#include "services/assertion_service.h"

namespace kr {

// Power assertions on a Linux desktop, asked for in the background on buses
// served by an sd-event loop. Each kind is asked of the first service the
// running desktop offers that grants it, in the order of kInhibitMechanisms:
//   system:  org.gnome.SessionManager (GNOME, Cinnamon),
//            org.freedesktop.PowerManagement.Inhibit (KDE, XFCE),
//            logind's "sleep" block lock;
//   display: org.gnome.SessionManager (GNOME, Cinnamon),
//            org.freedesktop.ScreenSaver (KDE, GNOME's proxy, hypridle),
//            org.xfce.ScreenSaver (XFCE),
//            logind's "idle" block lock.
// A session service is offered while its name has an owner; logind while
// org.freedesktop.login1 has one on the system bus. When an offered service
// refuses, fails or does not answer in time, the next one is asked; none
// granting is a refusal.
//
// Nothing ever waits. create() returns a grant that has arrived for that type
// and name, or else sends the request (unless one is on its way) and returns
// 0. When a grant arrives, or a held one is lost, `changed` runs; the owner
// then asks again (the engine re-applies), which claims the grant. A grant
// still unclaimed when `changed` returns is not wanted any more and is
// released at once. Without a `changed` handler a grant waits for the next
// create() or claim() (see WaitingAssertions).
//
// A service that does not answer in time may still grant: its call stays
// open (and that service is not asked the same again until it answers).
// A grant that comes late is offered like any other and released at once
// unless the kind is still wanted and nothing else holds it.
//
// Grants are watched: a session service's grant is lost when the connection
// that granted it no longer owns the service's name (it restarted or left);
// a logind lock when logind's connection goes, or when confirm() finds it no
// longer listed. A lost grant is dropped, so holds() turns false.
//
// A service that gains an owner (it came back after a restart, or started
// late) is asked for each kind that a service later in the order holds now:
// the desktop's own service is the one its idle handling heeds. Once it
// grants, the grant behind the identifier moves to it and the later one is
// released; the identifier stays held throughout.
//
// The application keeps one instance for the process, so its mine() covers
// all of the process's assertions; destroying it releases what it still holds.
class DesktopAssertions final : public AssertionService {
 public:
  struct Handlers {
    // A grant arrived, or a held one was lost.
    std::function<void()> changed = {};
    // A request has ended without a grant (every offered service refused,
    // or none is offered), so that its owner can show it. The owner must not
    // ask again from here: a service that refuses would be asked over and
    // over. May run from within create().
    std::function<void()> refused = {};
  };

  // Either bus may be null (that side offers nothing); each one given must be
  // attached to an sd-event loop, which delivers the answers. The buses must
  // outlive this object, or be replaced by setSystemBus() first.
  DesktopAssertions(sd_bus* session, sd_bus* system);
  DesktopAssertions(sd_bus* session, sd_bus* system, Handlers handlers);
  DesktopAssertions(const DesktopAssertions&) = delete;
  DesktopAssertions& operator=(const DesktopAssertions&) = delete;
  ~DesktopAssertions() override;

  std::uint32_t create(std::string_view type, std::string_view name) override;
  // The grant for that type and name that arrived and is not claimed yet;
  // 0 when there is none. Never asks.
  std::uint32_t claim(std::string_view type, std::string_view name);
  void release(std::uint32_t id) override;
  bool holds(std::uint32_t id) const override;
  // Whether a request for that type and name is on its way.
  bool asking(std::string_view type, std::string_view name) const override;
  // Whether any request is on its way.
  bool asking() const { return !requests_.empty(); }
  // Asks logind, in the background, whether it still lists our block locks,
  // and asks the services earlier in the order to take over.
  void confirm() override;
  // The kinds held through this object that their granting service still
  // confirms: a cookie counts while the connection that granted it still
  // owns the service's name (a restarted service forgot it); a logind lock
  // counts while logind lists a block lock of that kind for this process.
  // Asks the buses and runs their event loops until the answers are in (at
  // most kCallTimeoutUsec): for the self-test and tests, never for the tray.
  // Must not be called from a handler of those loops, which cannot run then.
  std::vector<std::string> mine() override;

  // The system bus was lost (null) or opened anew: the logind locks taken
  // on the old one are gone; later requests use the new one.
  void setSystemBus(sd_bus* system);

 private:
  using Mechanism = InhibitMechanism;
  struct Inhibition {
    std::uint32_t id = 0;
    const Mechanism* via = nullptr;
    std::string name;   // the name it was asked under
    std::string owner;  // unique name of the granting connection
    std::uint32_t cookie = 0;
    Fd lock;                   // logind's lock; closing it releases
    bool claimed = true;       // handed out by create()
    std::uint64_t serial = 0;  // order of arrival
  };
  struct Request;
  struct Upgrade;

  sd_bus* busFor(const Mechanism& m) const;
  // Whether the owners learnt on `bus` are kept current by its watch.
  bool following(sd_bus* bus) const;
  // A call that could not be sent: warned about once, until one is sent.
  void unsent(const std::string& what, int r);
  void sent(const std::string& what);

  // Asking.
  void startRequest(std::string_view type, std::string_view name);
  void advance(Request& r);
  bool sendLookup(Request& r, const Mechanism& m);
  bool sendInhibit(Request& r, const Mechanism& m, const std::string& owner);
  // Answers.
  static int onLookupReply(sd_bus_message* m, void* request, sd_bus_error* error);
  static int onInhibitReply(sd_bus_message* m, void* request, sd_bus_error* error);
  static int onInhibitDeadline(sd_event_source* s, std::uint64_t usec, void* request);
  // What an Inhibit reply grants; none, with the answer in words, when it
  // refused or answered something else.
  static std::optional<Inhibition> grantIn(sd_bus_message* reply, const Mechanism& m,
                                           const std::string& name, std::string& answer);
  void moveOn(Request& r);
  void lateAnswer(Request& r, std::optional<Inhibition> granted);
  void finish(Request& r, std::optional<Inhibition> granted);
  void report(std::string_view type, std::string_view name, bool granted,
              const std::vector<std::string>& answers);
  // Holding.
  // Holds a grant that no one has claimed yet; returns its new identifier.
  std::uint32_t keep(Inhibition granted);
  // Hands a grant that just arrived to the owner; returns its identifier,
  // or 0 when it was not claimed and so released.
  std::uint32_t offer(Inhibition granted);
  std::uint32_t nextId();
  // Watching.
  void watch(sd_bus* bus, bool system);
  void ownerChanged(sd_bus* bus, const std::string& service, const std::string& oldOwner,
                    const std::string& newOwner);
  // Drops grants that are gone; true when there was one.
  bool drop(const std::function<bool(const Inhibition&)>& gone, std::string_view why);
  void notifyChanged();
  // Taking over.
  // Asks `owner`, the new owner of `service`, for every kind that a service
  // after it in the order holds now.
  void askEarlier(sd_bus* bus, const std::string& service, const std::string& owner);
  // Asks each of `absent`, the mechanisms that a request found not running,
  // that runs now for the grant with identifier `id`.
  void askReturned(std::uint32_t id, const std::vector<std::size_t>& absent);
  // Asks `owner`, which serves `m`, for every kind of m's type that a
  // mechanism after m holds now.
  void askToTakeOver(const Mechanism& m, const std::string& owner);
  // At a check: asks again each running service earlier in the order than
  // the one holding a kind, unless its connection refused that already.
  void askEarlierAgain();
  void sendUpgrade(const Inhibition& held, const Mechanism& m, const std::string& owner);
  static int onUpgradeReply(sd_bus_message* m, void* upgrade, sd_bus_error* error);
  // Moves the grant behind u's identifier to the service u asked, or gives
  // back what that service granted when it is not needed (any more).
  // notReady: the service has its name but does not serve the call yet.
  void upgraded(Upgrade& u, std::optional<Inhibition> granted, const std::string& answer,
                bool notReady);
  // Confirming.
  static int onLocksListed(sd_bus_message* m, void* self, sd_bus_error* error);
  // Releasing.
  void uninhibit(Inhibition& held);

  sd_bus* session_;
  sd_bus* system_;
  Handlers handlers_;
  std::vector<Inhibition> held_;
  std::vector<std::unique_ptr<Request>> requests_;
  // Inhibit calls that were not answered in time and are still open.
  std::vector<std::unique_ptr<Request>> late_;
  // Services earlier in the order, asked to take over a held grant.
  std::vector<std::unique_ptr<Upgrade>> upgrades_;
  // Connections that refused to take over by a mechanism: not asked again,
  // since a refusal stands. A service that had its name but did not yet
  // serve (it takes the name first) is asked again at the next check.
  struct Refusal {
    const Mechanism* via = nullptr;
    std::string owner;
  };
  std::vector<Refusal> refusedUpgrades_;
  // Owners of the services' names as the bus daemon last told us, on the bus
  // of each service; absent while unknown. Kept current by the watches.
  std::map<std::string, std::string, std::less<>> owners_;
  // One per bus: the owners of its services' names.
  std::vector<std::unique_ptr<NameOwnerWatch>> watches_;
  BusSlot listing_;               // ListInhibitors on its way
  std::uint64_t listedUpTo_ = 0;  // the newest grant that listing can show
  std::uint64_t serial_ = 0;
  std::uint32_t lastId_ = 0;
  // The last outcome logged per type, so a refusal is warned about once.
  std::map<std::string, std::string, std::less<>> outcomes_;
  // Calls that could not be sent, with the cause last warned about.
  std::map<std::string, int, std::less<>> unsent_;
};

}  // namespace kr
