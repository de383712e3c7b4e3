/*
 * Takes no notice of its arguments and reports failure to the caller.
 */
#include <cstdio>

#include "app/linux/entry.h"

namespace kr {

int runApplication(const std::vector<std::string>&) {
  std::fputs("kavunaruro: the tray application is not built yet\n", stderr);
  return 1;
}

}  // namespace kr
