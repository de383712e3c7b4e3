#pragma once

#include <functional>
#include <map>
#include <string>

#include "linux/bus/bus.h"
#include "linux/bus/name_owner_watch.h"

namespace kr {

// Whether anyone is logged in remotely: logind lists a session, of any user,
// whose Remote is true (SSH, a remote desktop) and whose State is not
// "closing". Followed with logind's SessionNew and SessionRemoved; each new
// session's Remote and State are asked for once, asynchronously, and the
// sessions that exist when the watch starts are listed once. A logind that
// restarts is listed afresh; one that leaves the bus takes its sessions with
// it.
class RemoteLoginWatch {
 public:
  // Called on the loop with each change of the answer, never twice alike.
  using Report = std::function<void(bool remote)>;

  // `system` (attached to the loop) must outlive the watch; its match rules
  // are added at once and removed with the watch.
  RemoteLoginWatch(sd_bus* system, Report report);
  RemoteLoginWatch(const RemoteLoginWatch&) = delete;
  RemoteLoginWatch& operator=(const RemoteLoginWatch&) = delete;
  ~RemoteLoginWatch();

  bool remote() const { return remote_; }
  // False once logind is known not to run.
  bool available() const { return available_; }

 private:
  struct Session {
    RemoteLoginWatch* watch = nullptr;
    std::string id;
    bool remote = false;
    BusSlot call;
  };

  void list();
  void add(const std::string& id, const std::string& path);
  void forgetAll();
  void update();

  static int onSessionNew(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onSessionRemoved(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onList(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onProperties(sd_bus_message* m, void* session, sd_bus_error* error);

  sd_bus* bus_;
  Report report_;
  BusSlot added_;
  BusSlot removed_;
  BusSlot listCall_;
  std::map<std::string, Session> sessions_;  // by id
  bool remote_ = false;
  bool available_ = true;
  NameOwnerWatch owner_;
};

}  // namespace kr
