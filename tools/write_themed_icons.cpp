// Writes the icons the tray item and its menu name (status and menu glyphs)
// into an icon theme root, as the program installs them for a user; the
// build installs that tree under <prefix>/share/icons.
//   write_themed_icons <theme root>

#include <cstdio>

#include "app/themed_icons.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <icon theme root>\n", argv[0]);
    return 2;
  }
  return kr::installStatusIcons(argv[1]) ? 0 : 1;
}
