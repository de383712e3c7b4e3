#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kr {

// The parts one after another, with `separator` between each two.
inline std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

}  // namespace kr
