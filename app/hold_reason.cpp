/*
 * Turns program names into hold labels; holdReason gives fittedLabel an empty fallback, so an
 * empty result selects the caller's own.
 */
#include "app/hold_reason.h"

namespace kr {

std::string holdReason(std::string_view text, std::string_view fallback) {
  std::string why = fittedLabel(text, "?", "");
  return why.empty() ? std::string(fallback) : why;
}

std::string_view programName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace kr
