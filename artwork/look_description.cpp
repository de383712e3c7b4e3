/*
 * Gives a look its spoken description by its position in kAllLooks; a value not listed there gives
 * an empty view.
 */
#include <iterator>

#include "artwork/app_icon.h"

namespace kr::AppIcon {

std::string_view description(Look look) {
  // In the order of kAllLooks.
  static constexpr std::string_view descriptions[] = {"眠れる", "起きている", "画面も起きている"};
  static_assert(std::size(descriptions) == std::size(kAllLooks));
  for (std::size_t i = 0; i < std::size(kAllLooks); ++i) {
    if (kAllLooks[i] == look) return descriptions[i];
  }
  return {};
}

}  // namespace kr::AppIcon
