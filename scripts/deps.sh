#!/usr/bin/env bash
# Installs the Debian/Ubuntu packages that are missing: deps.sh run|test|package
set -eu
build=(cmake ninja-build pkg-config g++ libsystemd-dev libcairo2-dev libxcb1-dev
       libxcb-keysyms1-dev libhowardhinnant-date-dev libpolyclipping-dev tzdata
       # msgfmt compiles the catalogues; xgettext and msgmerge keep them current.
       gettext)
test=(clang libclang-rt-dev libgtest-dev libgmock-dev libpng-dev locales dbus-daemon python3 python3-dbusmock
      python3-dbus python3-gi xvfb xdotool clang-format clang-tidy
      # The network source's test makes a veth pair in a namespace of its own.
      iproute2 util-linux
      # clang-format: scripts/check-format.sh; clang-tidy: scripts/check-tidy.sh.
      # The menu's icons are looked up in Adwaita; the real-panel test runs
      # xfce4-panel (with its status tray and xfconfd) and shows Japanese text.
      adwaita-icon-theme hicolor-icon-theme xfce4-panel xfconf fonts-ipafont-gothic
      # The package test reads the .deb that cpack builds.
      dpkg-dev file
      # The desktops' own services, started headless by tests/real: GNOME's
      # session manager and screensaver proxy, KDE's power management, global
      # shortcuts, compositor and portal, XFCE's power manager, and logind
      # (systemd, which a container image may lack; only its logind is run).
      gnome-session-bin gnome-settings-daemon powerdevil libkf5globalaccel-bin kwin-wayland
      xdg-desktop-portal xdg-desktop-portal-kde xfce4-power-manager systemd
      # GNOME Shell, headless, with the AppIndicator extension for its top bar.
      gnome-shell gnome-shell-extension-appindicator
      # Plasma's shell with its panel and system tray, on X (kwin_x11, which
      # composites on Mesa's software renderer) and on Wayland (Qt's Wayland
      # platform); kded5 and kactivitymanagerd come with plasma-workspace.
      plasma-desktop plasma-workspace kwin-x11 libgl1-mesa-dri qtwayland5)
# Building the .deb (cpack's DEB generator with dpkg-shlibdeps) and checking it.
package=(dpkg-dev file fakeroot lintian desktop-file-utils appstream gzip)
want=("${build[@]}")
[ "${1:-run}" = test ] && want+=("${test[@]}")
[ "${1:-run}" = package ] && want+=("${package[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# libclang-rt-dev is named after the clang version on older releases.
if ! apt-cache show libclang-rt-dev >/dev/null 2>&1; then
  v=$(apt-cache depends clang 2>/dev/null | sed -n 's/.*Depends: clang-\([0-9]*\)$/\1/p' | head -n1)
  missing=("${missing[@]/libclang-rt-dev/libclang-rt-${v:-14}-dev}")
fi
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
