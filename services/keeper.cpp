#include "services/keeper.h"

#include <utility>

namespace kr {

Keeper::Keeper(std::string name, AssertionService& service)
    : name_(std::move(name)), service_(service) {}

void Keeper::set(bool system, bool display) {
  sysID_ = flip(sysID_, system, kSystemAssertion);
  dispID_ = flip(dispID_, display, kDisplayAssertion);
}

std::uint32_t Keeper::flip(std::uint32_t id, bool on, std::string_view type) {
  if (on) {
    // A held assertion is kept as it is, so repeating a request never makes
    // a second one and never asks the service again. One that the service
    // has lost is asked for anew.
    if (held(id)) return id;
    if (refuse) return 0;
    return service_.create(type, name_);
  }
  // Whatever the release reports, the assertion is no longer ours to hold;
  // one the service has already forgotten needs no release.
  if (held(id)) service_.release(id);
  return 0;
}

}  // namespace kr
