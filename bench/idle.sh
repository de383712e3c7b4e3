#!/usr/bin/env bash
# Measures what KavunaRuro costs while it sits in the tray: memory, CPU time,
# wake-ups and bus traffic over an idle window, and the start-up time until
# the tray watcher has its registration. Everything runs on private buses
# with doubles of the desktop's services (tests/harness/with-desktop).
#
#   bench/idle.sh [--minutes 10] [--state awake|asleep] [--starts 5] [--exe PATH]
#                 [--set KEY=VALUE]...   (further settings, e.g. --set whileMedia=true)
#                 [--env NAME=VALUE]...  (the program's environment, e.g. --env LANG=de_DE.UTF-8)
#                 [--x]                  (with an X display, as a desktop has)
#
# Without --exe, a release build is made in build/bench first.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
exe=""
args=()
harness=(--buses)
while [ $# -gt 0 ]; do
  case "$1" in
    --exe) exe="$2"; shift 2 ;;
    --x) harness+=(--x); shift ;;  # an X display (Xvfb) beside the buses
    *) args+=("$1"); shift ;;
  esac
done
if [ -z "$exe" ]; then
  cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_TESTS=OFF >/dev/null
  cmake --build "$root/build/bench" --target kavunaruro -j 2 >/dev/null
  exe="$root/build/bench/kavunaruro"
fi
# The floor: a process that only wakes on the same timer.
mkdir -p "$root/build/bench"
baseline="$root/build/bench/baseline_timer"
cc -O2 -o "$baseline" "$here/baseline_timer.c" $(pkg-config --cflags --libs libsystemd)
# The floor of start-up: a process that only registers a tray item.
registrar="$root/build/bench/bare_registrar"
cc -O2 -o "$registrar" "$here/bare_registrar.c" $(pkg-config --cflags --libs libsystemd)
exec "$root/tests/harness/with-desktop" "${harness[@]}" -- \
  /usr/bin/python3 "$here/idle.py" --exe "$exe" --baseline "$baseline" --registrar "$registrar" \
  --source "$root" \
  "${args[@]+"${args[@]}"}"
