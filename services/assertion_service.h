#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kr {

inline constexpr std::string_view kSystemAssertion = "PreventUserIdleSystemSleep";
inline constexpr std::string_view kDisplayAssertion = "PreventUserIdleDisplaySleep";

// The service that grants power assertions to this process.
class AssertionService {
 public:
  virtual ~AssertionService() = default;
  // Asks for one assertion of `type` under `name`. Returns a non-zero
  // identifier for the live assertion, or 0 when the service refused.
  virtual std::uint32_t create(std::string_view type, std::string_view name) = 0;
  // Releases a held assertion; failures are ignored.
  virtual void release(std::uint32_t id) = 0;
  // The assertion types this process holds now, as the granting services
  // confirm them, duplicates kept. Empty on any failure.
  virtual std::vector<std::string> mine() = 0;
};

}  // namespace kr
