#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

inline constexpr std::string_view kSystemAssertion = "PreventUserIdleSystemSleep";
inline constexpr std::string_view kDisplayAssertion = "PreventUserIdleDisplaySleep";

// The service that grants power assertions to this process.
//
// A service may answer in the background: create() then returns 0 while the
// request is on its way, and the service tells its owner (through a handler
// of its own) when a grant has arrived, so that the next create() for that
// type and name returns it. A grant can also be lost (the granting service
// restarted); holds() then turns false for its identifier.
class AssertionService {
 public:
  virtual ~AssertionService() = default;
  // Asks for one assertion of `type` under `name`. Returns a non-zero
  // identifier for the live assertion, or 0 when the service refused (or
  // has not answered yet).
  virtual std::uint32_t create(std::string_view type, std::string_view name) = 0;
  // Releases a held assertion; failures are ignored.
  virtual void release(std::uint32_t id) = 0;
  // Whether the assertion with this identifier is still held: false once
  // released, and once the service that granted it has forgotten it.
  virtual bool holds(std::uint32_t id) const = 0;
  // Whether a request for `type` under `name` is on its way: asked, and
  // neither granted nor refused yet. A service that answers at once never is.
  virtual bool asking(std::string_view type, std::string_view name) const {
    (void)type;
    (void)name;
    return false;
  }
  // Makes sure, possibly in the background, that every held assertion is
  // still known to the service that granted it. Called at each periodic check.
  virtual void confirm() {}
  // The assertion types this process holds now, as the granting services
  // confirm them, duplicates kept. Empty on any failure.
  virtual std::vector<std::string> mine() = 0;
};

}  // namespace kr
