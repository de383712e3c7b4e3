#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include "app/others.h"
#include "linux/bus/bus.h"
#include "linux/os/event_loop.h"

namespace kr {

// What other programs hold to keep the machine awake, read once, in the
// background, from every service that runs:
//   logind's ListInhibitors (system bus): block locks on sleep or idle;
//   GNOME's session manager: GetInhibitors, then each one's GetAppId,
//     GetReason and GetFlags (4: system, 8: display);
//   KDE's powerdevil: the policy agent's ListInhibitions;
//   XFCE's power manager: GetInhibitors (names only).
// Every service gets kLimitUsec from gather() on; what has not answered by
// then is left out. Left out as well is what any copy of this program holds
// (kOwnHolderName at the desktop's services; at logind that name, or the
// process of this copy or of the copy that owns `ownBusName`), and the
// locks that a desktop service takes at logind for its own clients (found by
// the process behind that service's bus connection), which it lists itself.
//
// Nothing is asked before gather() and nothing after the answers are in or
// the limit has passed: no match rule, no timer beyond the limit.
class OtherHolds {
 public:
  static constexpr std::uint64_t kLimitUsec = 250'000;

  // Either bus may be null; each given must be attached to `loop` and
  // outlive this object. `changed` runs on the loop when holds() changed
  // or the reading ended.
  OtherHolds(sd_event* loop, sd_bus* session, sd_bus* system, std::string ownBusName,
             std::function<void()> changed);
  OtherHolds(const OtherHolds&) = delete;
  OtherHolds& operator=(const OtherHolds&) = delete;
  ~OtherHolds();

  // Starts the reading; nothing while one is on its way. Never runs
  // `changed` itself.
  void gather();
  bool gathering() const { return static_cast<bool>(deadline_); }
  // What has been read so far, in sortedHolds' order.
  const std::vector<OtherHold>& holds() const { return holds_; }
  // Whether any service or the bus daemon answered on that bus.
  bool sessionAnswered() const { return sessionAnswered_; }
  bool systemAnswered() const { return systemAnswered_; }

 private:
  struct Call;
  struct GnomeInhibitor;
  struct Lock {
    std::string what, who, why;
    std::uint32_t pid = 0;
  };
  enum class Asked { logind, pid, gnomeList, gnomeAppId, gnomeReason, gnomeFlags, kde, xfce };

  void ask(sd_bus* bus, const char* destination, const char* path, const char* interface,
           const char* member, Asked asked, std::size_t index = 0, const char* name = nullptr);
  static int onReply(sd_bus_message* m, void* call, sd_bus_error* error);
  static int onDeadline(sd_event_source* s, std::uint64_t usec, void* self);
  // Takes in one answer; whether holds() may have changed.
  bool answered(const Call& call, sd_bus_message* m);
  void readGnomeInhibitors(sd_bus_message* m);
  bool readGnomeDetail(std::size_t index, Asked asked, sd_bus_message* m);
  void end();
  void update();
  std::string shown(const std::string& name) const;

  sd_event* loop_;
  sd_bus* session_;
  sd_bus* system_;
  std::string ownBusName_;
  std::function<void()> changed_;
  std::vector<std::filesystem::path> folders_;
  std::vector<std::unique_ptr<Call>> calls_;
  EventSource deadline_;
  // The answers so far.
  std::vector<OtherHold> desktop_;
  std::vector<std::unique_ptr<GnomeInhibitor>> gnome_;
  std::vector<Lock> locks_;
  bool locksRead_ = false;
  std::vector<std::uint32_t> ownPids_;  // ours and the desktop services'
  int pidsAwaited_ = 0;
  std::vector<OtherHold> holds_;
  bool sessionAnswered_ = false;
  bool systemAnswered_ = false;
};

}  // namespace kr
