#pragma once

#include <string_view>

#include "services/assertion_service.h"

namespace kr {

// The two kinds of power assertion: the machine kept from idle sleep, and
// the display kept on as well.
enum class AssertionKind { system, display };

inline constexpr AssertionKind kAssertionKinds[] = {AssertionKind::system, AssertionKind::display};

// The type under which the assertion services and mine() list a kind.
constexpr std::string_view typeName(AssertionKind kind) {
  return kind == AssertionKind::system ? kSystemAssertion : kDisplayAssertion;
}

}  // namespace kr
