#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <systemd/sd-bus.h>

#include "services/assertion_service.h"
#include "linux/bus.h"

namespace kr {

// Power assertions on a Linux desktop. Each kind is asked of the first
// service the running desktop offers that grants it:
//   system:  org.gnome.SessionManager (GNOME, Cinnamon),
//            org.freedesktop.PowerManagement.Inhibit (KDE, XFCE),
//            logind's "sleep" block lock;
//   display: org.freedesktop.ScreenSaver (GNOME, KDE, Cinnamon, hypridle),
//            org.xfce.ScreenSaver (XFCE),
//            logind's "idle" block lock.
// A session service is offered while its name has an owner; logind while
// org.freedesktop.login1 has one on the system bus. When an offered service
// refuses or does not answer, the next one is asked; 0 only when none grants.
//
// Works on connections that are attached to an sd-event loop or not: every
// call is synchronous with a short timeout. The application keeps one
// instance for the process, so its mine() covers all of the process's
// assertions; destroying it releases what it still holds.
class DesktopAssertions final : public AssertionService {
 public:
  // Either bus may be null (that side offers nothing). The buses must
  // outlive this object.
  DesktopAssertions(sd_bus* session, sd_bus* system);
  DesktopAssertions(const DesktopAssertions&) = delete;
  DesktopAssertions& operator=(const DesktopAssertions&) = delete;
  ~DesktopAssertions() override;

  std::uint32_t create(std::string_view type, std::string_view name) override;
  void release(std::uint32_t id) override;
  // The kinds held through this object that their granting service still
  // confirms: a cookie counts while the connection that granted it still
  // owns the service's name (a restarted service forgot it); a logind lock
  // counts while logind lists a block lock of that kind for this process.
  std::vector<std::string> mine() override;

  struct Mechanism;

 private:
  struct Inhibition {
    std::uint32_t id = 0;
    const Mechanism* via = nullptr;
    std::string owner;        // unique name of the granting connection
    std::uint32_t cookie = 0;
    Fd lock;                  // logind's lock; closing it releases
  };

  bool offered(const Mechanism& m) const;
  bool inhibit(const Mechanism& m, std::string_view name, Inhibition& out);
  void uninhibit(Inhibition& held);
  std::uint32_t nextId();

  sd_bus* session_;
  sd_bus* system_;
  std::vector<Inhibition> held_;
  std::uint32_t lastId_ = 0;
};

}  // namespace kr
