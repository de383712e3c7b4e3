#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/assertion_service.h"

namespace kr {

// Holds at most one system and one display assertion for its owner.
// Never creates an assertion twice; no policy of its own.
class Keeper {
 public:
  Keeper(std::string name, AssertionService& service);
  Keeper(const Keeper&) = delete;
  Keeper& operator=(const Keeper&) = delete;

  // Brings the system assertion, then the display assertion, to the requested states.
  void set(bool system, bool display);

  // True while the assertion is held: an identifier whose grant the service
  // has lost (it restarted) counts as none.
  bool system() const { return held(sysID_); }
  bool display() const { return held(dispID_); }
  // The system assertion is not held and the service has not answered the
  // request for it yet: neither granted nor refused.
  bool systemAsked() const {
    return !system() && !refuse && service_.asking(kSystemAssertion, name_);
  }
  // Whether an identifier is kept that the service no longer holds.
  bool lost() const { return (sysID_ != 0 && !held(sysID_)) || (dispID_ != 0 && !held(dispID_)); }
  // Has the service make sure its grants are still in force (each check).
  void confirm() { service_.confirm(); }
  const std::string& name() const { return name_; }

  // While true, every creation behaves as refused; held assertions stay.
  bool refuse = false;

  // The assertion types the whole process holds now.
  static std::vector<std::string> mine(AssertionService& service) { return service.mine(); }
  std::vector<std::string> mine() const { return service_.mine(); }

 private:
  std::uint32_t flip(std::uint32_t id, bool on, std::string_view type);
  bool held(std::uint32_t id) const { return id != 0 && service_.holds(id); }

  std::string name_;
  AssertionService& service_;
  std::uint32_t sysID_ = 0;
  std::uint32_t dispID_ = 0;
};

}  // namespace kr
